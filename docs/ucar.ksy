meta:
  id: ucar
  title: Used-car database read by tolvane-extract
  file-extension: usedcar
  endian: le
  license: CC0-1.0
doc: |
  A tagged file with a table of section offsets; each section starts with
  the offset of its entry area, which holds 8-byte entries. Everything is
  read as tolvane-extract reads it: the first entry of a section is always
  read, further entries while they begin before the section's end, so the
  last one may take bytes from what follows the section (see `borrowed`).

  A file that this description cannot parse to its last entry is one that
  tolvane-extract rejects as damaged: a read past the end of the file fails,
  and the check on `e` refuses a section or an entry area that begins before
  the start of the file (some runtimes, JavaScript's among them, move a
  negative position to 0 and would read on). The sections and entries are
  instances, read when asked for: read them all to check a file.
doc-ref: docs/format.md
seq:
  - id: magic
    contents: ["UCAR", 0]
    doc: The tag, compared as a zero-terminated text.
  - id: not_read
    size: 3
  - id: t0
    type: s4
    doc: T[0], where section 0 begins. Section 0 always exists.
  - id: ends
    type: s4
    repeat: until
    repeat-until: _ >= _io.size
    doc: |
      T[1], T[2], ...: ends[k] is where section k ends and section k + 1
      begins. The table ends at the first of these that is not below the
      file size (a signed comparison); that entry only marks where the last
      section ends.
instances:
  sections:
    type: section(_index)
    repeat: expr
    repeat-expr: ends.size
types:
  section:
    params:
      - id: index
        type: s4
    instances:
      start:
        value: "index == 0 ? _root.t0 : _root.ends[index - 1]"
      end:
        value: _root.ends[index]
      length:
        value: end - start
        doc: May be zero or negative; the first entry is read anyway.
      e:
        pos: start
        type: s2
        valid:
          expr: start >= 0 and start + _ >= 0
        doc: |
          Offset of the entry area from the section's start. The bytes
          between this field and the entry area are not read.
      first_entry:
        value: start + e
      entry_count:
        value: "length - e <= 8 ? 1 : (length - e + 7) / 8"
        doc: max(1, ceil((length - e) / 8))
      entries:
        pos: first_entry
        type: entry
        repeat: expr
        repeat-expr: entry_count
      borrowed:
        value: "e + 8 * entry_count - length > 0 ? e + 8 * entry_count - length : 0"
        doc: |
          How many bytes the entries read past the section's end (start +
          length), from the table, another section or whatever follows;
          also counted so for a zero or negative length.
  entry:
    seq:
      - id: code_a
        type: u2
        doc: First half of the body key.
      - id: code_b
        type: u2
        doc: Second half of the body key.
      - id: value
        type: u4
    instances:
      high_byte:
        value: value >> 24
      low_24:
        value: value & 0xffffff
        doc: A count of thousandths.
