#!/usr/bin/python3
"""Drives tolvane.html in headless Chromium, from file:// and from a server on
127.0.0.1, and holds every result to what the command-line tools give for
the same inputs: each export form byte for byte (alone and in the zip), the
--info table, a packed database after two edits in the table, the packer's
refusal of a bad value, a patch applied and made as tolvane-pack --patch and
tolvane-diff --format jsonl do (with their messages, conflicts and entries
already there), the page's SHA-256 on the published vectors, and the message
of a damaged database. The page must
make no request beyond its own load. Screenshots of each state go to the
scratch folder.

With --measure DATABASE BODY, instead times the core's text extraction in the
page (performance.now() around the call) and prints it.
"""

import argparse
import functools
import http.server
import io
import json
import shutil
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

FORMS = ["text", "csv", "json", "jsonl"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def wait_for(what, predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError("gave up waiting for " + what)


def start_browser(downloads):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1024,768"):
        options.add_argument(argument)
    options.add_experimental_option(
        "prefs",
        {
            "download.default_directory": str(downloads),
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        },
    )
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Server:
    """The page's folder on 127.0.0.1, with the paths asked for."""

    def __init__(self, folder):
        self.asked = []
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                outer.asked.append(self.path)

        handler = functools.partial(Handler, directory=str(folder))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.httpd.server_address[1]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def native(tools, examples, scratch, database="sample.usedcar", body="body.txt", where="native"):
    """What the command-line tools write for a database, per form."""
    outputs = {}
    for form in FORMS:
        folder = scratch / where / form
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(
            [tools.extract, "-q", "-b", body, "-o", str(folder), "--format", form, database],
            cwd=examples,
            check=True,
        )
        for path in sorted(folder.iterdir()):
            outputs[path.name] = path.read_bytes()
    return outputs


def open_page(driver, url):
    driver.get(url)
    wait_for("the module", lambda: driver.execute_script("return !!(window.tolvane && window.tolvane.ready)"))


def choose_files(driver, examples, database, body=None):
    if body is not None:
        driver.find_element(By.ID, "bodylist").send_keys(str(examples / body))
    driver.find_element(By.ID, "database").send_keys(str(examples / database))


def take_download(downloads, name, before):
    """The bytes of the file `name` once Chromium has finished it."""
    path = downloads / name

    def finished():
        if not path.exists() or any(downloads.glob("*.crdownload")):
            return False
        return path.stat().st_mtime_ns != before.get(name)

    wait_for("download of " + name, finished)
    time.sleep(0.05)
    data = path.read_bytes()
    path.unlink()
    return data


def messages(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#messages > div")]


def failure_text(driver):
    return wait_for(
        "a failure message",
        lambda: "\n".join(e.text for e in driver.find_elements(By.CSS_SELECTOR, "#messages .failure")),
    )


def type_into(driver, entry, column, text):
    """The value typed into entry `entry`'s cell of `column`, the table
    scrolled there by keyboard."""
    scroller = driver.find_element(By.ID, "scroller")
    driver.execute_script("arguments[0].focus()", scroller)
    scroller.send_keys(Keys.HOME)
    for _ in range(entry):
        scroller.send_keys(Keys.ARROW_DOWN)
    if column == "decimal":
        scroller.send_keys(Keys.ENTER)  # Enter edits the decimal
        field = driver.switch_to.active_element
    else:
        field = driver.find_element(By.CSS_SELECTOR, f'[data-index="{entry}"] .c-high input')
    check(field.get_attribute("aria-label") == f"{column.replace('_', ' ')} of entry {entry}",
          f"the field typed into is entry {entry}'s {column}")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text, Keys.TAB)


def edited_line(line, high, decimal):
    """A text line with its value as the page composes it from typed cells."""
    identity = line.split(None, 2)[2] if len(line.split(None, 2)) > 2 else ""
    return f"{high} {decimal.rjust(7)} {identity}"


def native_pack(tools, examples, scratch, lines_by_entry):
    """tolvane-pack's output and stderr for 00.txt with those lines."""
    work = scratch / "native-pack"
    shutil.rmtree(work, ignore_errors=True)
    (work / "edits").mkdir(parents=True)
    for name in ("sample.usedcar", "body.txt"):
        shutil.copy(examples / name, work / name)
    text = (scratch / "native" / "text" / "00.txt").read_bytes().decode("latin-1").split("\r\n")
    for entry, line in lines_by_entry.items():
        text[entry] = line
    (work / "edits" / "00.txt").write_bytes("\r\n".join(text).encode("latin-1"))
    run = subprocess.run(
        [tools.pack, "--base", "sample.usedcar", "-b", "body.txt", "-o", "packed.usedcar", "edits/00.txt"],
        cwd=work,
        capture_output=True,
    )
    packed = (work / "packed.usedcar").read_bytes() if run.returncode == 0 else None
    return packed, run.stderr.decode()


def requests_made(driver, page_url):
    """Every address the browser was asked to load beside the page itself."""
    others = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            url = message["params"]["request"]["url"]
            if url != page_url and not url.startswith("blob:"):
                others.append(url)
    return others


def drive(driver, url, tools, examples, scratch, downloads, expected, shots):
    label = url.split(":", 1)[0]
    driver.get_log("performance")  # what came before this load
    open_page(driver, url)
    choose_files(driver, examples, "sample.usedcar", "body.txt")
    info = wait_for("the section table", lambda: driver.find_element(By.ID, "info").text)
    cli_info = subprocess.run([tools.extract, "--info", "sample.usedcar"], cwd=examples,
                              capture_output=True, text=True, check=True).stdout
    check(info == cli_info.rstrip("\n"), f"{label}: the page shows what --info shows")
    if shots:
        driver.save_screenshot(str(scratch / "page-loaded.png"))

    # Every form, each file alone, then all in one zip.
    driver.find_element(By.ID, "extract").click()
    download_all(driver, downloads, label, expected)
    driver.find_element(By.ID, "zip").click()
    archive = zipfile.ZipFile(io.BytesIO(take_download(downloads, "sample-sections.zip", {})))
    check(archive.testzip() is None, f"{label}: the zip reads back whole")
    check({n: archive.read(n) for n in archive.namelist()} == expected,
          f"{label}: the zip holds every form's files as tolvane-extract writes them")

    # Everything by keyboard, in a 1024x768 window with nothing cut off.
    driver.execute_script("document.activeElement.blur()")
    reached = set()
    for _ in range(80):
        # Keys to the focused element, which may be a file input: its own
        # send_keys would take them for a file name.
        ActionChains(driver).send_keys(Keys.TAB).perform()
        reached.add(driver.execute_script("return document.activeElement.id"))
    controls = {"database", "bodylist", "info", "section", "scroller", "extract", "zip", "exports",
                "clear-edits", "resize", "pack", "patch", "newer"}
    check(controls <= reached, f"{label}: Tab reaches {sorted(controls - reached)} too")
    size = driver.execute_script("return [innerWidth, innerHeight, document.documentElement.scrollWidth, "
                                 "document.documentElement.scrollHeight]")
    check(size[2] <= size[0] and size[3] <= size[1], f"{label}: the page fits the window: {size}")

    # The section view: a later section, scrolled to its end by keyboard.
    Select(driver.find_element(By.ID, "section")).select_by_value("1")
    scroller = driver.find_element(By.ID, "scroller")
    driver.execute_script("arguments[0].focus()", scroller)
    scroller.send_keys(Keys.END)
    # Read in one go: a scroll may draw the rows anew between two reads.
    last = wait_for("the last row", lambda: driver.execute_script(
        "const c = document.querySelector('.entry[data-index=\"63\"] .c-line'); return c && c.textContent"))
    want = expected["01.txt"].split(b"\r\n")[63].decode("latin-1")
    check(last == want, f"{label}: the last line of section 1 is 01.txt's: {last!r}")
    check(len(driver.find_elements(By.CSS_SELECTOR, ".entry")) < 64, f"{label}: only the visible rows are made")
    if shots:
        driver.save_screenshot(str(scratch / "page-section.png"))

    # Nothing to pack: the line that tolvane-pack gives before its usage.
    driver.find_element(By.ID, "pack").click()
    bare = subprocess.run([tools.pack, "--base", "sample.usedcar", "-o", str(scratch / "bare.usedcar")],
                          cwd=examples, capture_output=True, text=True)
    check(bare.returncode == 2, "tolvane-pack refuses a run without edits")
    shown = failure_text(driver)
    check(shown == bare.stderr.splitlines()[0], f"{label}: no edits gives {shown!r}, not tolvane-pack's line")

    # Two edits in section 0, packed, against tolvane-pack on the same edits.
    Select(driver.find_element(By.ID, "section")).select_by_value("0")
    lines = expected["00.txt"].decode("latin-1").split("\r\n")
    edits = {2: ("04", "1234.5"), 5: ("7F", "0.001")}
    for entry, (high, decimal) in edits.items():
        type_into(driver, entry, "high_byte", high)
        type_into(driver, entry, "decimal", decimal)
    check(driver.find_element(By.ID, "edit-count").text.startswith("2 edited entries"),
          f"{label}: the page counts two edited entries")
    check(messages(driver) == [], f"{label}: the edits took away the message about no edits: {messages(driver)}")
    if shots:
        driver.save_screenshot(str(scratch / "page-edit.png"))
    wanted, problem = native_pack(tools, examples, scratch,
                                  {e: edited_line(lines[e], h, d) for e, (h, d) in edits.items()})
    check(wanted is not None, f"tolvane-pack packs the same edits: {problem}")
    driver.find_element(By.ID, "pack").click()
    packed = take_download(downloads, "sample.usedcar", {})
    check(packed == wanted, f"{label}: the packed database is tolvane-pack's")
    check(packed != (examples / "sample.usedcar").read_bytes(), f"{label}: the edits changed the database")

    # An edited export picked, whole sections: one entry fewer in section 2,
    # against tolvane-pack --resize on the same file.
    driver.find_element(By.ID, "clear-edits").click()
    exports = scratch / "exports"
    shutil.rmtree(exports, ignore_errors=True)
    exports.mkdir()
    shorter = expected["02.txt"].split(b"\r\n")
    (exports / "02.txt").write_bytes(b"\r\n".join(shorter[:-2] + [b""]))
    driver.find_element(By.ID, "exports").send_keys(str(exports / "02.txt"))
    wait_for("the export listed", lambda: "02.txt" in driver.find_element(By.ID, "edit-count").text)
    driver.find_element(By.ID, "resize").click()
    resized = subprocess.run([tools.pack, "--base", str(examples / "sample.usedcar"), "-b", str(examples / "body.txt"),
                              "--resize", "-q", "-o", str(scratch / "resized.usedcar"), "02.txt"],
                             cwd=exports, capture_output=True, text=True)
    check(resized.returncode == 0, f"tolvane-pack --resize packs the shorter 02.txt: {resized.stderr}")
    driver.find_element(By.ID, "pack").click()
    packed = take_download(downloads, "sample.usedcar", {})
    check(packed == (scratch / "resized.usedcar").read_bytes(), f"{label}: --resize gives tolvane-pack's database")
    driver.find_element(By.ID, "resize").click()
    driver.find_element(By.ID, "clear-edits").click()
    for entry, (high, decimal) in edits.items():
        type_into(driver, entry, "high_byte", high)
        type_into(driver, entry, "decimal", decimal)

    # A value the packer refuses: its message, as tolvane-pack gives it.
    type_into(driver, 5, "decimal", "16777.216")
    _, refusal = native_pack(tools, examples, scratch,
                             {2: edited_line(lines[2], "04", "1234.5"),
                              5: edited_line(lines[5], "7F", "16777.216")})
    check(refusal != "", "tolvane-pack refuses 16777.216")
    driver.find_element(By.ID, "pack").click()
    check(failure_text(driver) == refusal.rstrip("\n"), f"{label}: the refusal is tolvane-pack's: {refusal!r}")

    drive_patches(driver, label, tools, examples, scratch, downloads, expected, shots)

    # A damaged database: the message that tolvane-extract prints.
    choose_files(driver, examples, "broken.usedcar")
    cli = subprocess.run([tools.extract, "-o", str(scratch / "broken"), "broken.usedcar"], cwd=examples,
                         capture_output=True, text=True)
    check(cli.returncode == 1 and cli.stderr, "tolvane-extract refuses broken.usedcar")
    shown = failure_text(driver)
    check(shown == cli.stderr.rstrip("\n"), f"{label}: the page shows {cli.stderr!r}, not {shown!r}")
    check(driver.find_element(By.ID, "view").is_displayed() is False, f"{label}: no table for a damaged database")
    if shots:
        driver.save_screenshot(str(scratch / "page-message.png"))

    # Nothing fetched: no resource, no request beside the page, no refusal
    # by the page's policy in the console.
    resources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    check(resources == [], f"{label}: no resource loaded: {resources}")
    others = requests_made(driver, url)
    check(others == [], f"{label}: no request beside the page: {others}")
    severe = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]
    check(severe == [], f"{label}: nothing went wrong in the console: {severe}")


# SHA-256's published vectors, and a million "a" that the hash takes in
# many blocks.
DIGESTS = [
    ("", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
    ("abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
    ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
    ("a" * 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
]


def patch_work(tools, examples, scratch, expected):
    """A folder with the sample, two databases packed from it (entry 2 of
    section 0 given another value in each), and the patch from the sample
    to the first, made by tolvane-diff."""
    work = scratch / "patches"
    shutil.rmtree(work, ignore_errors=True)
    (work / "patched").mkdir(parents=True)
    for name in ("sample.usedcar", "body.txt"):
        shutil.copy(examples / name, work / name)
    lines = expected["00.txt"].decode("latin-1").split("\r\n")
    for name, (high, decimal) in {"newer.usedcar": ("04", "1234.5"), "other.usedcar": ("05", "1.5")}.items():
        packed, problem = native_pack(tools, examples, scratch, {2: edited_line(lines[2], high, decimal)})
        check(packed is not None, f"tolvane-pack makes {name}: {problem}")
        (work / name).write_bytes(packed or b"")
    diff = subprocess.run([tools.diff, "--format", "jsonl", "-o", "patch.jsonl", "sample.usedcar", "newer.usedcar"],
                          cwd=work, capture_output=True, text=True)
    check(diff.returncode == 1, f"tolvane-diff finds the entry that differs: {diff.stderr}")
    return work, diff


def native_patch(tools, work, base):
    """tolvane-pack --patch onto `base` in the patch folder, as the page
    names its output: its status, messages and database."""
    output = work / "patched" / base
    output.unlink(missing_ok=True)
    run = subprocess.run([tools.pack, "--base", base, "-b", "body.txt", "--patch", "patch.jsonl",
                          "-o", "patched/" + base], cwd=work, capture_output=True, text=True)
    return run, output.read_bytes() if output.exists() else None


def drop(driver, name, text):
    """A file of `text` dropped onto the page as a file manager drops it."""
    driver.execute_script(
        "const data = new DataTransfer();"
        "data.items.add(new File([arguments[1]], arguments[0]));"
        "document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));",
        name, text)


def drive_patches(driver, label, tools, examples, scratch, downloads, expected, shots):
    """The page's SHA-256, and patches applied and made, against the tools."""
    for text, digest in DIGESTS:
        got = driver.execute_script("return window.tolvane.sha256(new TextEncoder().encode(arguments[0]))", text)
        check(got == digest, f"{label}: SHA-256 of {len(text)} bytes of {text[:3]!r}... is {digest}, not {got!r}")

    work, diff = patch_work(tools, examples, scratch, expected)
    for base in ("sample.usedcar", "newer.usedcar"):
        # The patch's old file, then its new one, whose entry is already
        # there; the patch picked, then dropped.
        run, wanted = native_patch(tools, work, base)
        check(run.returncode == 0 and wanted is not None, f"tolvane-pack --patch onto {base}: {run.stderr}")
        choose_files(driver, work, base)
        wait_for(base + " opened", lambda: base + " with body.txt opened" in messages(driver))
        if base == "sample.usedcar":
            driver.find_element(By.ID, "patch").send_keys(str(work / "patch.jsonl"))
        else:
            drop(driver, "patch.jsonl", (work / "patch.jsonl").read_text())
        # The message comes before the download: a refusal fails here, not
        # by a download that never comes.
        shown = wait_for("the patch's summary", lambda: messages(driver))
        if not check(shown == [run.stdout.rstrip("\n")], f"{label}: the page says {shown}, not {run.stdout!r}"):
            continue
        patched = take_download(downloads, base, {})
        check(patched == wanted, f"{label}: the patch onto {base} gives tolvane-pack --patch's database")
        if base == "sample.usedcar":
            check(patched == (work / "newer.usedcar").read_bytes(), f"{label}: the patch gives the newer database")
            if shots:
                driver.save_screenshot(str(scratch / "page-patch.png"))
        else:
            check("1 already there" in run.stdout, f"tolvane-pack finds the entry already there: {run.stdout!r}")

    # Another value where the patch expected the old one: every conflict and
    # nothing written, in tolvane-pack's words.
    run, wanted = native_patch(tools, work, "other.usedcar")
    check(run.returncode == 1 and wanted is None and "conflict: " in run.stderr,
          f"tolvane-pack --patch onto other.usedcar conflicts: {run.stderr!r}")
    choose_files(driver, work, "other.usedcar")
    wait_for("other.usedcar opened", lambda: "other.usedcar with body.txt opened" in messages(driver))
    driver.find_element(By.ID, "patch").send_keys(str(work / "patch.jsonl"))
    check(failure_text(driver) == run.stderr.rstrip("\n"), f"{label}: the conflict is tolvane-pack's: {run.stderr!r}")
    check(not (downloads / "other.usedcar").exists(), f"{label}: a conflicting patch downloads nothing")

    # The patch made in the page, from the open database to another, as
    # tolvane-diff writes it.
    choose_files(driver, work, "sample.usedcar")
    wait_for("sample.usedcar opened", lambda: "sample.usedcar with body.txt opened" in messages(driver))
    driver.find_element(By.ID, "newer").send_keys(str(work / "newer.usedcar"))
    shown = wait_for("the diff's summary", lambda: messages(driver))
    if not check(shown == [diff.stderr.rstrip("\n")], f"{label}: the page says {shown}, not {diff.stderr!r}"):
        return
    made = take_download(downloads, "patch.jsonl", {})
    check(made == (work / "patch.jsonl").read_bytes(), f"{label}: the page's patch is tolvane-diff's")
    # The same name as the open database: the other file, not the open one.
    same = scratch / "patches-same"
    shutil.rmtree(same, ignore_errors=True)
    same.mkdir()
    shutil.copy(work / "newer.usedcar", same / "sample.usedcar")
    driver.find_element(By.ID, "newer").send_keys(str(same / "sample.usedcar"))
    made = take_download(downloads, "patch.jsonl", {})
    check(made == (work / "patch.jsonl").read_bytes(), f"{label}: a database of the open one's name is compared too")
    choose_files(driver, examples, "sample.usedcar")
    wait_for("sample.usedcar opened", lambda: "sample.usedcar with body.txt opened" in messages(driver))


def download_all(driver, downloads, label, expected):
    """Each file the page offers, downloaded alone, against `expected`."""
    wait_for("the file list", lambda: driver.find_elements(By.CSS_SELECTOR, "#files button"), timeout=120)
    names = [b.get_attribute("data-file") for b in driver.find_elements(By.CSS_SELECTOR, "#files button")]
    check(sorted(names) == sorted(expected), f"{label}: the page offers {sorted(expected)}, not {sorted(names)}")
    for name in names:
        before = {p.name: p.stat().st_mtime_ns for p in downloads.iterdir()}
        driver.find_element(By.CSS_SELECTOR, f'#files button[data-file="{name}"]').click()
        data = take_download(downloads, name, before)
        check(data == expected.get(name), f"{label}: {name} as tolvane-extract writes it")


def drive_large(driver, tools, scratch, downloads):
    """Sections of 100,000 entries: files of several megabytes, which the
    in-memory file system grows many times while they are written."""
    work = scratch / "large"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    subprocess.run([tools.maker, "200000", "2", "5000", str(work / "large.usedcar"), str(work / "large-body.txt")],
                   check=True, stdout=subprocess.DEVNULL)
    expected = native(tools, work, scratch, "large.usedcar", "large-body.txt", "native-large")
    check(max(len(b) for b in expected.values()) > 4 << 20, "the large database's files pass 4 MB")
    choose_files(driver, work, "large.usedcar", "large-body.txt")
    wait_for("the large table", lambda: "200000 entries" in driver.find_element(By.ID, "info").text)
    driver.find_element(By.ID, "extract").click()
    download_all(driver, downloads, "large", expected)


def measure(driver, page, database, body):
    open_page(driver, page.as_uri())
    driver.find_element(By.ID, "bodylist").send_keys(str(body))
    driver.find_element(By.ID, "database").send_keys(str(database))
    wait_for("the section table", lambda: driver.find_element(By.ID, "info").text, timeout=120)
    times = []
    for _ in range(5):
        driver.execute_script("window.tolvane.state.timings = {}")
        driver.find_element(By.ID, "extract").click()
        timings = wait_for("the timings", lambda: driver.execute_script(
            "const t = window.tolvane.state.timings; return Object.keys(t).length === 4 ? t : null"), timeout=300)
        times.append(timings)
    for form in ("text", "CSV", "JSON", "JSON Lines"):
        values = sorted(t[form] for t in times)
        print(f"{form}: median {values[len(values) // 2]:.1f} ms of {[round(v) for v in values]}")
    # The table: the time from End to the last row drawn, in the page.
    scroller = driver.find_element(By.ID, "scroller")
    driver.execute_script("arguments[0].focus()", scroller)
    started = time.perf_counter()
    scroller.send_keys(Keys.END)
    last = wait_for("the last row", lambda: driver.execute_script(
        "const r = document.querySelector('.entry.current'); return r && r.dataset.index"))
    print(f"End: entry {last} drawn in {1000 * (time.perf_counter() - started):.0f} ms (with the driver's round trip)")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--page", type=Path, required=True)
    parser.add_argument("--extract", required=True)
    parser.add_argument("--pack", required=True)
    parser.add_argument("--diff", required=True)
    parser.add_argument("--examples", type=Path, required=True)
    parser.add_argument("--scratch", type=Path, required=True)
    parser.add_argument("--maker", help="bench/make_bench_inputs, for sections of 100,000 entries")
    parser.add_argument("--measure", nargs=2, type=Path, metavar=("DATABASE", "BODY"))
    tools = parser.parse_args()
    tools.extract = str(Path(tools.extract).resolve())
    tools.pack = str(Path(tools.pack).resolve())
    tools.diff = str(Path(tools.diff).resolve())
    tools.examples = tools.examples.resolve()

    scratch = tools.scratch.resolve()
    downloads = scratch / "downloads"
    shutil.rmtree(downloads, ignore_errors=True)
    downloads.mkdir(parents=True)
    page = tools.page.resolve()
    driver = start_browser(downloads)
    try:
        if tools.measure:
            measure(driver, page, *[p.resolve() for p in tools.measure])
            return 0
        expected = native(tools, tools.examples, scratch)
        drive(driver, page.as_uri(), tools, tools.examples, scratch, downloads, expected, True)
        if tools.maker:
            drive_large(driver, tools, scratch, downloads)
        else:
            print("page_test: no --maker, so no large sections (the benchmarks are not built)")
        server = Server(page.parent)
        try:
            url = f"http://127.0.0.1:{server.port}/{page.name}"
            drive(driver, url, tools, tools.examples, scratch, downloads, expected, False)
            check(server.asked == ["/" + page.name], f"http: the server was asked only for the page: {server.asked}")
        finally:
            server.close()
    finally:
        driver.quit()
    checks = "every check passed" if not failures else f"{len(failures)} checks failed"
    print(f"page_test: {checks}; screenshots in {scratch}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
