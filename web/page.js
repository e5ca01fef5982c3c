// The page's side: files in and out of the module's in-memory file system,
// the section table, the downloads and the messages. The core, the exports
// and the packer run in the module, with their own messages.
(() => {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const RowHeight = 22;
  // The forms, as tolvane-extract --format names them, and the folder of
  // each on the in-memory file system.
  const Forms = [
    { name: 'text', code: 0, folder: '/out/text/' },
    { name: 'CSV', code: 1, folder: '/out/csv/' },
    { name: 'JSON', code: 2, folder: '/out/json/' },
    { name: 'JSON Lines', code: 3, folder: '/out/jsonl/' },
  ];

  const state = {
    database: '', // its name in the working folder
    bodyList: '',
    sections: [], // {index, entries}
    section: 0,
    entries: 0,
    current: 0,
    outputs: new Map(), // file name -> bytes, of every form
    exports: [], // names of the edited exports given
    timings: {}, // milliseconds of each form's core call
  };
  // What a test or a curious user may read.
  window.tolvane = { state, ready: false };

  let lines = []; // what the module printed during the current call
  let tool = null;
  let api = null;

  // --- Messages ----------------------------------------------------------

  function clearMessages() {
    $('messages').replaceChildren();
  }
  function show(text, failure) {
    const p = document.createElement('div');
    p.className = failure ? 'failure' : 'note';
    p.textContent = text;
    $('messages').append(p);
  }

  // Runs a module call and gives its status with what it printed on
  // standard output and standard error.
  function run(fn, ...args) {
    lines = [];
    let status;
    try {
      status = fn(...args);
    } catch (e) {
      // Out of memory beyond what the core catches, or a fault.
      lines.push({ err: true, text: String(e && e.message ? e.message : e) });
      status = 1;
    }
    const said = lines;
    lines = [];
    return {
      status,
      out: said.filter((l) => !l.err).map((l) => l.text).join('\n'),
      err: said.filter((l) => l.err).map((l) => l.text).join('\n'),
    };
  }

  // --- Files -------------------------------------------------------------

  function readFile(file) {
    return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  }
  function removeIfThere(path) {
    try {
      tool.FS.unlink(path);
    } catch (e) {
      // Not there: nothing to remove.
    }
  }
  function emptyFolder(folder) {
    let names = [];
    try {
      names = tool.FS.readdir(folder);
    } catch (e) {
      return;
    }
    for (const name of names) {
      if (name !== '.' && name !== '..') removeIfThere(folder + name);
    }
  }
  function download(name, bytes) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }
  function stem(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  // --- Inputs ------------------------------------------------------------

  async function setDatabase(file) {
    const bytes = await readFile(file);
    if (state.database) removeIfThere(state.database);
    state.database = file.name;
    tool.FS.writeFile(file.name, bytes);
    openInputs();
  }
  async function setBodyList(file) {
    const bytes = await readFile(file);
    if (state.bodyList) removeIfThere(state.bodyList);
    state.bodyList = file.name;
    tool.FS.writeFile(file.name, bytes);
    if (state.database) openInputs();
  }
  async function addExports(files) {
    clearMessages();
    for (const file of files) {
      if (file.name === state.database || file.name === state.bodyList) {
        show(file.name + ' - the name of an input; rename the edited file', true);
        continue;
      }
      tool.FS.writeFile(file.name, await readFile(file));
      if (!state.exports.includes(file.name)) state.exports.push(file.name);
    }
    showEditCount();
  }

  function openInputs() {
    clearMessages();
    state.outputs.clear();
    showFiles();
    const r = run(api.open, state.database, state.bodyList);
    const opened = r.status === 0;
    $('view').hidden = !opened;
    $('downloads').hidden = !opened;
    $('edits').hidden = !opened;
    $('patches').hidden = !opened;
    if (!opened) {
      $('info').textContent = '';
      state.sections = [];
      show(r.err, true);
      return;
    }
    $('info').textContent = api.info(0);
    const table = JSON.parse(api.info(1));
    state.sections = table.sections.map((s) => ({ index: s.index, entries: s.entry_count }));
    const select = $('section');
    select.replaceChildren(
      ...state.sections.map((s) => {
        const o = document.createElement('option');
        o.value = String(s.index);
        o.textContent = s.index + ' (' + s.entries + (s.entries === 1 ? ' entry)' : ' entries)');
        return o;
      }),
    );
    showEditCount();
    chooseSection(state.sections.length ? state.sections[0].index : 0);
    show(state.database + (state.bodyList ? ' with ' + state.bodyList : '') + ' opened', false);
  }

  // --- Section view ------------------------------------------------------

  function chooseSection(k) {
    state.section = k;
    const s = state.sections.find((x) => x.index === k);
    state.entries = s ? s.entries : 0;
    state.current = 0;
    $('section').value = String(k);
    $('table').setAttribute('aria-rowcount', String(state.entries));
    $('section-count').textContent = state.entries + (state.entries === 1 ? ' entry' : ' entries');
    $('spacer').style.height = state.entries * RowHeight + 'px';
    $('scroller').scrollTop = 0;
    render();
  }

  function cell(cls, text) {
    const span = document.createElement('span');
    span.className = cls;
    span.setAttribute('role', 'gridcell');
    span.textContent = text;
    return span;
  }
  // Only the current row's fields are Tab stops: the arrows move between
  // rows, so that Tab leaves a table of a million entries in two steps.
  function field(cls, value, label, row, current) {
    const span = cell(cls, '');
    const input = document.createElement('input');
    input.value = value;
    input.tabIndex = current ? 0 : -1;
    input.setAttribute('aria-label', label);
    input.spellcheck = false;
    input.addEventListener('change', () => edit(row));
    input.addEventListener('focus', () => {
      const i = Number(row.dataset.index);
      if (i === state.current) return;
      state.current = i;
      for (const other of $('rows').querySelectorAll('.entry')) {
        const mine = Number(other.dataset.index) === i;
        other.classList.toggle('current', mine);
        for (const each of other.querySelectorAll('input')) each.tabIndex = mine ? 0 : -1;
      }
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') $('scroller').focus();
    });
    span.append(input);
    return span;
  }

  // The rows on show, so that a scroll within one row draws nothing anew.
  let drawn = '';

  function render(force = true) {
    const scroller = $('scroller');
    const first = Math.floor(scroller.scrollTop / RowHeight);
    const count = Math.ceil(scroller.clientHeight / RowHeight) + 1;
    const key = state.section + ':' + first + ':' + count;
    if (!force && key === drawn) return;
    drawn = key;
    const rows = state.entries ? JSON.parse(api.rows(state.section, first, count)) : [];
    const box = $('rows');
    // The rows are made anew: a field that had the focus gets it back.
    const focused = box.contains(document.activeElement) ? document.activeElement : null;
    const kept = focused && {
      index: focused.closest('.entry').dataset.index,
      column: focused.closest('[role="gridcell"]').classList[0],
    };
    box.style.transform = 'translateY(' + first * RowHeight + 'px)';
    box.replaceChildren(
      ...rows.map((r) => {
        const row = document.createElement('div');
        const current = r.index === state.current;
        row.className = 'entry' + (current ? ' current' : '') + (r.edited ? ' edited' : '');
        row.setAttribute('role', 'row');
        row.setAttribute('aria-rowindex', String(r.index + 1));
        row.dataset.index = String(r.index);
        // An edited line shows the value as it was typed.
        const typed = r.edited ? r.edited.trim().split(/ +/) : [];
        row.append(
          cell('c-index', String(r.index)),
          cell('c-line', r.line),
          cell('c-code', r.code_a),
          cell('c-code', r.code_b),
          field('c-high', typed[0] ?? r.high_byte, 'high byte of entry ' + r.index, row, current),
          field('c-decimal', typed[1] ?? r.decimal, 'decimal of entry ' + r.index, row, current),
          cell('c-name', r.name),
        );
        return row;
      }),
    );
    if (kept) {
      const again = box.querySelector('[data-index="' + kept.index + '"] .' + kept.column + ' input');
      if (again) again.focus({ preventScroll: true });
      else scroller.focus({ preventScroll: true });
    }
  }

  function moveTo(i) {
    state.current = Math.max(0, Math.min(state.entries - 1, i));
    const scroller = $('scroller');
    const top = state.current * RowHeight;
    if (top < scroller.scrollTop) scroller.scrollTop = top;
    else if (top + RowHeight > scroller.scrollTop + scroller.clientHeight)
      scroller.scrollTop = top + RowHeight - scroller.clientHeight;
    render();
  }

  function onTableKey(e) {
    if (e.target !== $('scroller')) return;
    const page = Math.max(1, Math.floor($('scroller').clientHeight / RowHeight) - 1);
    const moves = {
      ArrowDown: 1,
      ArrowUp: -1,
      PageDown: page,
      PageUp: -page,
      Home: -Infinity,
      End: Infinity,
    };
    if (e.key in moves) {
      e.preventDefault();
      const step = moves[e.key];
      moveTo(Number.isFinite(step) ? state.current + step : step > 0 ? state.entries - 1 : 0);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const row = $('rows').querySelector('[data-index="' + state.current + '"]');
      if (row) row.querySelector('.c-decimal input').focus();
    }
  }

  function edit(row) {
    const inputs = row.querySelectorAll('input');
    const i = Number(row.dataset.index);
    // A message about the edits before this one no longer holds.
    clearMessages();
    api.edit(state.section, i, inputs[0].value, inputs[1].value);
    showEditCount();
    render();
  }

  function showEditCount() {
    const n = api.editCount();
    const given = state.exports.length;
    const parts = [];
    parts.push(n === 0 ? 'No edits in the table' : n + (n === 1 ? ' edited entry' : ' edited entries'));
    if (given) parts.push(given + (given === 1 ? ' edited export: ' : ' edited exports: ') + state.exports.join(', '));
    $('edit-count').textContent = parts.join('; ');
  }

  // --- Downloads ---------------------------------------------------------

  function extractAll() {
    clearMessages();
    state.outputs.clear();
    for (const form of Forms) {
      emptyFolder(form.folder);
      const started = performance.now();
      const r = run(api.extract, form.code, form.folder);
      state.timings[form.name] = performance.now() - started;
      if (r.status !== 0) {
        show(r.err, true);
        showFiles();
        return;
      }
      for (const name of tool.FS.readdir(form.folder)) {
        if (name === '.' || name === '..') continue;
        state.outputs.set(name, tool.FS.readFile(form.folder + name));
        removeIfThere(form.folder + name);
      }
    }
    showFiles();
    const times = Forms.map((f) => f.name + ' ' + state.timings[f.name].toFixed(0) + ' ms').join(', ');
    show(state.outputs.size + ' files extracted (' + times + ')', false);
  }

  function showFiles() {
    const list = $('files');
    list.replaceChildren(
      ...[...state.outputs.keys()].map((name) => {
        const li = document.createElement('li');
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = name;
        b.setAttribute('aria-label', 'Download ' + name);
        b.dataset.file = name;
        b.addEventListener('click', () => download(name, state.outputs.get(name)));
        li.append(b);
        return li;
      }),
    );
    $('zip').disabled = state.outputs.size === 0;
  }

  function downloadZip() {
    const files = {};
    for (const [name, bytes] of state.outputs) files[name] = bytes;
    download(stem(state.database) + '-sections.zip', fflate.zipSync(files, { level: 6 }));
  }

  // --- Packing -----------------------------------------------------------

  function pack() {
    clearMessages();
    const output = '/out/packed/' + state.database;
    removeIfThere(output);
    const r = run(api.pack, state.exports.join('\n'), output, $('resize').checked ? 1 : 0);
    downloadWritten(r, output);
  }

  // What a packing run said, and the database it wrote downloaded under the
  // base's name; a failure shows its message and downloads nothing.
  function downloadWritten(r, output) {
    if (r.status !== 0) {
      show(r.err || r.out, true);
      return;
    }
    if (r.out) show(r.out, false);
    const bytes = tool.FS.readFile(output);
    removeIfThere(output);
    download(state.database, bytes);
  }

  function clearEdits() {
    api.clearEdits();
    for (const name of state.exports) removeIfThere(name);
    state.exports = [];
    $('exports').value = '';
    showEditCount();
    render();
  }

  // --- Patches -----------------------------------------------------------

  // A patch picked or dropped is applied at once, as tolvane-pack --patch
  // applies it, and the patched database downloaded under the base's name.
  async function applyPatch(file) {
    clearMessages();
    $('patch').value = '';
    if (file.name === state.database || file.name === state.bodyList) {
      show(file.name + ' - the name of an input; rename the patch', true);
      return;
    }
    tool.FS.writeFile(file.name, await readFile(file));
    // Relative, so that the summary names it as a tolvane-pack run in the
    // same folder would.
    const output = 'patched/' + state.database;
    removeIfThere(output);
    const r = run(api.patch, file.name, output);
    removeIfThere(file.name);
    downloadWritten(r, output);
  }

  // The patch from the open database to the one picked, as tolvane-diff
  // --format jsonl writes it, downloaded as patch.jsonl.
  async function makePatch(file) {
    clearMessages();
    $('newer').value = '';
    // One of the same name as the open database goes into a folder of its
    // own, so that neither replaces the other.
    const name = file.name === state.database || file.name === state.bodyList ? 'newer/' + file.name : file.name;
    tool.FS.writeFile(name, await readFile(file));
    const output = '/out/patch.jsonl';
    removeIfThere(output);
    const r = run(api.diff, name, output);
    removeIfThere(name);
    // As cmp: 1 is a patch with differences in it, 2 is trouble.
    if (r.status > 1) {
      show(r.err || r.out, true);
      return;
    }
    if (r.err) show(r.err, false);
    const bytes = tool.FS.readFile(output);
    removeIfThere(output);
    download('patch.jsonl', bytes);
  }

  // The SHA-256 of bytes, through the module's own digest, for a test or a
  // curious user.
  function sha256(bytes) {
    const path = '/out/digest';
    tool.FS.writeFile(path, bytes);
    const text = api.sha256(path);
    removeIfThere(path);
    return text;
  }

  // --- Dropping ----------------------------------------------------------

  // A database by its tag; a patch by its extension and an export by the
  // names the CLI gives them once a database is open; anything else is a
  // body list.
  async function dropped(files) {
    const exports = [];
    for (const file of files) {
      const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
      const tagged = head.length === 4 && String.fromCharCode(...head) === 'UCAR';
      if (tagged) await setDatabase(file);
      else if (state.database && /^(\d+\.(txt|csv)|sections\.jsonl?|.*\.csv)$/.test(file.name)) exports.push(file);
      else if (state.database && /\.jsonl$/.test(file.name)) await applyPatch(file);
      else await setBodyList(file);
    }
    if (exports.length) await addExports(exports);
  }

  // --- Start -------------------------------------------------------------

  // Emscripten's in-memory files grow by an eighth at a time once past 1 MB,
  // so a 30 MB section file is copied into a new array some thirty times:
  // three quarters of the page's text extraction went there. Doubling, as
  // it does below 1 MB, copies it about twice its size in all.
  function growByDoubling(FS) {
    const memfs = FS.filesystems && FS.filesystems.MEMFS;
    if (!memfs || typeof memfs.expandFileStorage !== 'function') return;
    memfs.expandFileStorage = (node, wanted) => {
      wanted >>>= 0;
      const had = node.contents ? node.contents.length : 0;
      if (had >= wanted) return;
      const old = node.contents;
      node.contents = new Uint8Array(Math.max(wanted, had * 2, 256));
      if (node.usedBytes > 0) node.contents.set(old.subarray(0, node.usedBytes), 0);
    };
  }

  function wire() {
    $('database').addEventListener('change', (e) => e.target.files[0] && setDatabase(e.target.files[0]));
    $('bodylist').addEventListener('change', (e) => e.target.files[0] && setBodyList(e.target.files[0]));
    $('exports').addEventListener('change', (e) => addExports([...e.target.files]));
    $('section').addEventListener('change', (e) => chooseSection(Number(e.target.value)));
    $('scroller').addEventListener('scroll', () => render(false));
    $('scroller').addEventListener('keydown', onTableKey);
    $('extract').addEventListener('click', extractAll);
    $('zip').addEventListener('click', downloadZip);
    $('pack').addEventListener('click', pack);
    $('clear-edits').addEventListener('click', clearEdits);
    $('patch').addEventListener('change', (e) => e.target.files[0] && applyPatch(e.target.files[0]));
    $('newer').addEventListener('change', (e) => e.target.files[0] && makePatch(e.target.files[0]));
    document.addEventListener('dragover', (e) => {
      e.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      document.body.classList.remove('dragging');
      dropped([...e.dataTransfer.files]);
    });
  }

  // Compiled from the page's own bytes, the module is whole when the call
  // returns; a loader that compiles asynchronously gives a promise.
  const starting = (() => {
    try {
      const made = TolvaneModule({
        print: (text) => lines.push({ err: false, text }),
        printErr: (text) => lines.push({ err: true, text }),
      });
      return typeof made.then === 'function' ? made : Promise.resolve(made);
    } catch (e) {
      return Promise.reject(e);
    }
  })();
  starting.then(
    (module) => {
      tool = module;
      growByDoubling(tool.FS);
      for (const folder of ['/in', '/in/edits', '/in/patched', '/in/newer', '/out', '/out/packed']) tool.FS.mkdir(folder);
      tool.FS.chdir('/in');
      api = {
        open: tool.cwrap('tolvane_open', 'number', ['string', 'string']),
        info: tool.cwrap('tolvane_info', 'string', ['number']),
        rows: tool.cwrap('tolvane_rows', 'string', ['number', 'number', 'number']),
        extract: tool.cwrap('tolvane_extract', 'number', ['number', 'string']),
        edit: tool.cwrap('tolvane_edit', 'number', ['number', 'number', 'string', 'string']),
        clearEdits: tool.cwrap('tolvane_clear_edits', null, []),
        editCount: tool.cwrap('tolvane_edit_count', 'number', []),
        pack: tool.cwrap('tolvane_pack', 'number', ['string', 'string', 'number']),
        patch: tool.cwrap('tolvane_patch', 'number', ['string', 'string']),
        diff: tool.cwrap('tolvane_diff', 'number', ['string', 'string']),
        sha256: tool.cwrap('tolvane_sha256', 'string', ['string']),
      };
      window.tolvane.sha256 = sha256;
      wire();
      window.tolvane.ready = true;
      document.body.dataset.ready = 'true';
    },
    (e) => show('The page could not start its WebAssembly: ' + e, true),
  );
})();
