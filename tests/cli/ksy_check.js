// Parses databases with docs/ucar.ksy, compiled by the Kaitai Struct
// compiler from npm, and compares every section and entry with what
// `tolvane-extract --format json` writes for the same file, and with the CSV
// and JSON Lines it sends to standard output. Files the tool refuses must be
// refused by the description too.
//
//   node ksy_check.js --tool EXE --ksy FILE --modules DIR --scratch DIR PATH...
//
// A PATH that is a folder stands for every file in it.
'use strict';

const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');
const { spawnSync } = require('child_process');

function parseArgs(argv) {
    const args = { paths: [] };
    for (let i = 0; i < argv.length; i++) {
        const key = argv[i];
        if (['--tool', '--ksy', '--modules', '--scratch'].includes(key)) {
            args[key.slice(2)] = argv[++i];
        } else {
            args.paths.push(key);
        }
    }
    for (const key of ['tool', 'ksy', 'modules', 'scratch']) {
        if (!args[key]) {
            throw new Error(`--${key} is missing`);
        }
    }
    return args;
}

function listFiles(paths) {
    const files = [];
    for (const p of paths) {
        if (fs.statSync(p).isDirectory()) {
            for (const name of fs.readdirSync(p).sort()) {
                files.push(path.join(p, name));
            }
        } else {
            files.push(p);
        }
    }
    return files;
}

async function compileKsy(ksyPath, req) {
    const yaml = req('js-yaml');
    const compiler = req('kaitai-struct-compiler');
    const description = yaml.load(fs.readFileSync(ksyPath, 'utf8'));
    const sources = await compiler.compile('javascript', description, null, false);
    const names = Object.keys(sources);
    if (names.length !== 1) {
        throw new Error(`expected one generated file, got ${names.join(', ')}`);
    }
    const module = { exports: {} };
    new Function('module', 'exports', 'require', sources[names[0]])(module, module.exports, req);
    return { Ucar: module.exports.Ucar || module.exports, KaitaiStream: req('kaitai-struct/KaitaiStream') };
}

// Reads every field the tool would read; the instances are lazy, so an
// unread one would hide damage.
function parseWithKsy(kaitai, bytes) {
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    const root = new kaitai.Ucar(new kaitai.KaitaiStream(buffer));
    return {
        size: bytes.length,
        sections: root.sections.map((s) => ({
            index: s.index,
            start: s.start,
            length: s.length,
            entry_area_offset: s.e,
            entry_count: s.entryCount,
            borrowed: s.borrowed,
            entries: s.entries.map((e, i) => ({
                index: i,
                offset: s.firstEntry + 8 * i,
                code_a: e.codeA,
                code_b: e.codeB,
                value: e.value,
                high_byte: e.highByte,
                low_24: e.low24,
            })),
        })),
    };
}

function thousandths(n) {
    return `${Math.floor(n / 1000)}.${String(n % 1000).padStart(3, '0')}`;
}

// Returns the differences between the tool's document and the parse.
function compare(tool, ksy) {
    const problems = [];
    const check = (where, got, want) => {
        if (got !== want) {
            problems.push(`${where}: tool ${JSON.stringify(got)}, ksy ${JSON.stringify(want)}`);
        }
    };
    check('size', tool.size, ksy.size);
    check('section count', tool.sections.length, ksy.sections.length);
    const count = Math.min(tool.sections.length, ksy.sections.length);
    for (let k = 0; k < count && problems.length < 20; k++) {
        const t = tool.sections[k];
        const s = ksy.sections[k];
        for (const field of ['index', 'start', 'length', 'entry_area_offset', 'entry_count']) {
            check(`section ${k} ${field}`, t[field], s[field]);
        }
        check(`section ${k} entries`, t.entries.length, s.entries.length);
        const n = Math.min(t.entries.length, s.entries.length);
        for (let i = 0; i < n && problems.length < 20; i++) {
            for (const field of ['index', 'offset', 'code_a', 'code_b', 'value', 'high_byte', 'low_24']) {
                check(`section ${k} entry ${i} ${field}`, t.entries[i][field], s.entries[i][field]);
            }
            check(`section ${k} entry ${i} decimal`, t.entries[i].decimal, thousandths(s.entries[i].low_24));
        }
    }
    return problems;
}

const hex = (n, digits) => '0x' + n.toString(16).toUpperCase().padStart(digits, '0');

// The same database through the streams on standard output: the CSV (one
// header, every section's rows, hexadecimal fields with 0x) and JSON Lines,
// each row checked against the parse. Without a body list no name is quoted,
// so a row splits at its commas.
function compareStreams(toolPath, file, ksy) {
    const problems = [];
    const expected = [];
    for (const s of ksy.sections) {
        for (const e of s.entries) {
            expected.push({ section: s.index, ...e });
        }
    }
    const stream = (format) => {
        const run = spawnSync(toolPath, ['--format', format, '--quiet', '-o', '-', file], {
            encoding: 'latin1',
            maxBuffer: 1 << 30,
        });
        if (run.error || run.status !== 0 || run.stderr !== '') {
            problems.push(`--format ${format} -o - exits ${run.status}: ${run.stderr || run.error}`);
            return null;
        }
        return run.stdout;
    };
    const csv = stream('csv');
    if (csv !== null) {
        const rows = csv.split('\r\n');
        const header = 'section,index,offset,code_a,code_b,value,high_byte,decimal,name';
        if (rows.shift() !== header || rows.pop() !== '' || rows.length !== expected.length) {
            problems.push(`CSV: header or ${rows.length} rows for ${expected.length} entries`);
        } else {
            rows.forEach((row, i) => {
                const e = expected[i];
                const want = [e.section, e.index, e.offset, hex(e.code_a, 4), hex(e.code_b, 4),
                    hex(e.value, 8), hex(e.high_byte, 2), thousandths(e.low_24), ''].join(',');
                if (row !== want && problems.length < 20) {
                    problems.push(`CSV row ${i}: tool ${row}, ksy ${want}`);
                }
            });
        }
    }
    const lines = stream('jsonl');
    if (lines !== null) {
        const got = lines.split('\n');
        if (got.pop() !== '' || got.length !== expected.length) {
            problems.push(`JSON Lines: ${got.length} lines for ${expected.length} entries`);
        } else {
            got.forEach((line, i) => {
                const t = JSON.parse(line);
                const e = expected[i];
                for (const field of ['section', 'index', 'offset', 'code_a', 'code_b', 'value', 'high_byte', 'low_24']) {
                    if (t[field] !== e[field] && problems.length < 20) {
                        problems.push(`JSON Lines ${i} ${field}: tool ${t[field]}, ksy ${e[field]}`);
                    }
                }
            });
        }
    }
    return problems;
}

// Databases the committed ones lack: reads before the start of the file that
// land inside it once a stream clamps the position to 0, so only the checks
// on `e` in the description can refuse them, as the tool does.
function writeGenerated(folder) {
    fs.mkdirSync(folder, { recursive: true });
    const files = [];
    const put = (name, size, fill) => {
        const bytes = Buffer.alloc(size);
        bytes.write('UCAR', 0, 'latin1');
        fill(bytes);
        const file = path.join(folder, name);
        fs.writeFileSync(file, bytes);
        files.push(file);
    };
    // Section 1 starts at -100; a clamped read of its E gives 0x4355 ("UC"),
    // and its 300 entries would then fit the file exactly.
    put('generated-start-before-file', 17137 + 8 * 300, (b) => {
        b.writeInt32LE(20, 8);
        b.writeInt32LE(-100, 12);
        b.writeInt32LE(b.length, 16);
        b.writeInt16LE(2, 20);
    });
    // Section 0's entries begin at 20 - 28 = -8; clamped, its six entries
    // would fit bytes 0 to 47.
    put('generated-entries-before-file', 48, (b) => {
        b.writeInt32LE(20, 8);
        b.writeInt32LE(40, 12);
        b.writeInt32LE(48, 16);
        b.writeInt16LE(-28, 20);
        b.writeInt16LE(0, 40);
    });
    return files;
}

function runTool(tool, file, scratch) {
    fs.rmSync(scratch, { recursive: true, force: true });
    fs.mkdirSync(scratch, { recursive: true });
    const run = spawnSync(tool, ['--format', 'json', '--quiet', '--output-dir', scratch, file], {
        encoding: 'utf8',
    });
    if (run.error) {
        throw run.error;
    }
    const written = fs.readdirSync(scratch);
    const result = { status: run.status, stderr: run.stderr.trim(), written };
    if (run.status === 0) {
        result.doc = JSON.parse(fs.readFileSync(path.join(scratch, 'sections.json'), 'utf8'));
    }
    return result;
}

async function main() {
    const args = parseArgs(process.argv.slice(2));
    const req = createRequire(path.join(path.resolve(args.modules), 'index.js'));
    const kaitai = await compileKsy(args.ksy, req);
    const files = listFiles(args.paths).concat(writeGenerated(path.join(args.scratch, 'generated')));
    let failures = 0;
    const tally = { compared: 0, damaged: 0, notDatabase: 0, borrowing: 0 };
    for (const file of files) {
        const bytes = fs.readFileSync(file);
        const tool = runTool(args.tool, file, path.join(args.scratch, 'out'));
        let ksy = null;
        let ksyError = null;
        try {
            ksy = parseWithKsy(kaitai, bytes);
        } catch (e) {
            ksyError = e;
        }
        const name = path.basename(file);
        let problems = [];
        let verdict = '';
        if (tool.status === 0 && ksy) {
            problems = compare(tool.doc, ksy).concat(compareStreams(args.tool, file, ksy));
            const entries = ksy.sections.reduce((sum, s) => sum + s.entries.length, 0);
            const borrowing = ksy.sections.filter((s) => s.borrowed > 0).length;
            tally.compared += 1;
            tally.borrowing += borrowing > 0 ? 1 : 0;
            verdict = `same ${ksy.sections.length} sections, ${entries} entries in JSON, CSV and JSON Lines` +
                (borrowing ? `, ${borrowing} borrowing bytes past their end` : '');
        } else if (tool.status === 1 && ksyError) {
            // Both refuse it; say why each did.
            const damaged = tool.stderr.startsWith('Damaged database - ');
            const wrongTag = tool.stderr.endsWith(' - Unknown File Type');
            // A file shorter than the tag ends inside it: the tool calls it no
            // database, Kaitai runs out of bytes reading the tag.
            const ksyTag = (ksyError.constructor && ksyError.constructor.name === 'ValidationNotEqualError') ||
                (bytes.length < 5 && ksyError.constructor && ksyError.constructor.name === 'EOFError');
            if (damaged && !ksyTag) {
                tally.damaged += 1;
                verdict = `both refuse: tool "${tool.stderr}"; ksy ${ksyError.constructor.name}`;
            } else if (wrongTag && ksyTag) {
                tally.notDatabase += 1;
                verdict = 'both refuse the tag';
            } else {
                problems.push(`refused for different reasons: tool "${tool.stderr}"; ksy ${ksyError}`);
            }
            if (tool.written.length !== 0) {
                problems.push(`tool wrote ${tool.written.join(', ')} for a file it refused`);
            }
        } else if (tool.status === 0) {
            problems.push(`tool extracts it, ksy fails: ${ksyError}`);
        } else {
            problems.push(`ksy parses it, tool exits ${tool.status}: "${tool.stderr}"`);
        }
        if (problems.length) {
            failures += 1;
            console.log(`FAIL ${name}`);
            for (const p of problems) {
                console.log(`     ${p}`);
            }
        } else {
            console.log(`ok   ${name}: ${verdict}`);
        }
    }
    console.log(`${files.length} files: ${tally.compared} compared field by field, ` +
        `${tally.damaged} damaged, ${tally.notDatabase} not databases, ${failures} failed`);
    // A run that compared nothing, or no section that borrows bytes, proves little.
    if (tally.compared === 0 || tally.borrowing === 0) {
        console.log('FAIL: no sound database with borrowed bytes was compared');
        failures += 1;
    }
    process.exit(failures ? 1 : 0);
}

main().catch((e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
});
