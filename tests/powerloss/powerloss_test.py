"""Power loss during a stream of file writes on the internal drive.

Set-up: a fresh drive (made by the host runner on a blank image) gets a few
reference files: some copied in with mcopy, one written by a program on the
board. Then, KILLS times: a writer program (host runner with --flash)
appends, rewrites, renames and deletes a working set of files in a loop; it
prints a marker as it enters the loop and is killed with SIGKILL after a
random delay. The writer reports each change: "begin PATH" before it touches
a file, "done PATH ..." once the file is closed (a close writes the volume
back to flash) and "gone PATH" once it is removed; from these the test keeps
a model of what every working file must hold. After each kill the board
starts again, as it would after power comes back: its flash device finishes
a page rewrite the kill interrupted (logged as "flash journal: ..." in the
kernel log), and the drive, which says it was not cleanly unmounted, is
checked and mended before anything writes to it ("drive check: ..."). Then:

- a checker program on the board mounts the drive, lists the tree and
  reads every reference file back (Adler-32 and size of each, compared
  with the expected bytes);
- mtools lists the tree and reads every reference file back byte for byte
  from the image the board left, and every working file whose last change
  completed before the kill (a file being changed at the kill may hold the
  old or the new content, or be gone);
- fsck.fat -n on the partition must find nothing to complain about: no lost
  clusters, no chain longer than its file, no FAT copies that differ.

The test fails when the volume does not mount, a file differs or fsck.fat
complains. The delays come from a seeded generator; the seed is printed, and
POWERLOSS_SEED=<n> repeats a run (POWERLOSS_KILLS=<n> changes the count).
Each failure keeps the image for inspection and names its path.

Usage: powerloss_test.py path/to/kestrun-sim
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

PART_OFFSET = 0x181000
PART_SIZE = 0x27F000
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
KILLS = int(os.environ.get("POWERLOSS_KILLS", "20"))
MARKER = b"LOOP\n"
# Longest delay between the writer's marker and the kill, in seconds.
MAX_DELAY = 0.8


def copied_reference(size, seed):
    """Deterministic content of a reference file copied in from the host."""
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


def board_reference_text(i):
    return "keep %d %s\n" % (i, "x" * (i % 37))


# Content of the file the set-up program writes on the board (the same
# formula runs there).
BOARD_REFERENCE = "".join(board_reference_text(i) for i in range(300)).encode()

# path -> content; spread over the root directory (whose sectors the writer
# rewrites), a subdirectory, and sizes from one sector to many clusters.
REFERENCES = {
    "/ref/small.bin": copied_reference(300, 1),
    "/ref/medium.bin": copied_reference(7000, 2),
    "/ref/large.bin": copied_reference(41000, 3),
    "/rootref.bin": copied_reference(2500, 4),
    "/boardref.txt": BOARD_REFERENCE,
}
COPIED = [p for p in REFERENCES if p != "/boardref.txt"]

SETUP_PROGRAM = """\
with open('/boardref.txt', 'w') as f:
    for i in range(300):
        f.write('keep ' + str(i) + ' ' + 'x' * (i % 37) + '\\n')
print('set up')
"""

# The writer: a working set in /work and in the root directory, written,
# grown, renamed and deleted in an endless loop. Every close syncs the
# volume, so the flash cache is written back (page erases) all the time.
# Damage from an earlier kill may make an operation fail: that is reported
# and the loop goes on. The contents follow the formulas of Model below.
WRITER_PROGRAM = """\
import os
def attempt(what, fn, *args):
    try:
        fn(*args)
    except OSError as e:
        print('error', what, e.args[0])
def append(n):
    print('begin /work/log.txt')
    with open('/work/log.txt', 'a') as f:
        f.write(('entry ' + str(n) + ';') * (n % 23 + 1) + '\\n')
    print('done /work/log.txt append', n)
def rewrite(n):
    print('begin /work/state.txt')
    with open('/work/state.txt', 'w') as f:
        f.write(('state ' + str(n) + ' ') * (n % 300 + 1))
    print('done /work/state.txt state', n)
def churn(n):
    tmp = '/tmp' + str(n % 3) + '.txt'
    new = '/new' + str(n % 3) + '.txt'
    print('begin', tmp)
    with open(tmp, 'wb') as f:
        f.write(bytes([n & 255]) * (n % 2000 + 1))
    print('done', tmp, 'bytes', n)
    print('begin', new)
    try:
        os.remove(new)
    except OSError:
        pass
    print('gone', new)
    print('begin', tmp)
    print('begin', new)
    os.rename(tmp, new)
    print('gone', tmp)
    print('done', new, 'from', tmp)
def trim(n):
    if os.stat('/work/log.txt')[6] > 30000:
        print('begin /work/log.txt')
        os.remove('/work/log.txt')
        print('gone /work/log.txt')
    p = '/work/f' + str(n % 7) + '.dat'
    print('begin', p)
    with open(p, 'w') as f:
        f.write('d' * (n % 5000))
    print('done', p, 'dee', n)
    if n % 4 == 0 and ('f' + str((n + 3) % 7) + '.dat') in os.listdir('/work'):
        p = '/work/f' + str((n + 3) % 7) + '.dat'
        print('begin', p)
        os.remove(p)
        print('gone', p)
if 'work' not in os.listdir('/'):
    attempt('mkdir', os.mkdir, '/work')
print('LOOP')
n = 0
while True:
    n += 1
    attempt('append', append, n)
    attempt('rewrite', rewrite, n)
    attempt('churn', churn, n)
    attempt('trim', trim, n)
"""


class Model:
    """What each working file must hold, from the writer's reports. A value
    is the file's bytes, GONE, or UNKNOWN (a change that did not finish, or
    built on content that is not known)."""
    GONE = "gone"
    UNKNOWN = "unknown"

    def __init__(self):
        self.files = {}     # path -> bytes, GONE or UNKNOWN
        self.before = {}    # path -> its value when its latest change began

    @staticmethod
    def content(kind, n):
        if kind == "state":
            return (("state %d " % n) * (n % 300 + 1)).encode()
        if kind == "bytes":
            return bytes([n & 255]) * (n % 2000 + 1)
        if kind == "dee":
            return b"d" * (n % 5000)
        raise ValueError(kind)

    def apply(self, line):
        words = line.split()
        if len(words) < 2 or words[0] not in ("begin", "done", "gone") or (words[0] == "done" and len(words) != 4):
            return
        path = words[1]
        if words[0] == "begin":
            self.before[path] = self.files.get(path, self.UNKNOWN)
            self.files[path] = self.UNKNOWN
        elif words[0] == "gone":
            self.files[path] = self.GONE
        elif words[2] == "append":
            base = self.before.get(path, self.UNKNOWN)
            if base == self.GONE:
                base = b""
            n = int(words[3])
            chunk = (("entry %d;" % n) * (n % 23 + 1) + "\n").encode()
            self.files[path] = base + chunk if base != self.UNKNOWN else self.UNKNOWN
        elif words[2] == "from":
            self.files[path] = self.before.get(words[3], self.UNKNOWN)
        else:
            self.files[path] = self.content(words[2], int(words[3]))

    def known(self):
        return {p: v for p, v in sorted(self.files.items()) if v != self.UNKNOWN}


def checker_program():
    """Lists the tree, then prints size and Adler-32 of every reference
    file (or the errno that reading it raised)."""
    return """\
import os
def walk(path):
    for name in sorted(os.listdir(path)):
        full = ('' if path == '/' else path) + '/' + name
        try:
            st = os.stat(full)
        except OSError as e:
            print('tree', full, 'error', e.args[0])
            continue
        if st[0] & 0x4000:
            print('tree', full + '/')
            walk(full)
        else:
            print('tree', full, st[6])
def adler(data):
    a = 1
    b = 0
    for c in data:
        a = (a + c) %% 65521
        b = (b + a) %% 65521
    return b * 65536 + a
walk('/')
for path in %r:
    try:
        with open(path, 'rb') as f:
            data = f.read()
        print('ref', path, len(data), adler(data))
    except OSError as e:
        print('ref', path, 'error', e.args[0])
print('checked')
""" % (sorted(REFERENCES),)


def expected_checker_lines():
    return ["ref %s %d %d" % (p, len(c), zlib.adler32(c)) for p, c in sorted(REFERENCES.items())]


class Failure(Exception):
    pass


def damage(got, want):
    """Which 512-byte sectors of a file differ, and whether each now reads
    as erased flash (all 0xFF)."""
    parts = []
    for at in range(0, max(len(got), len(want)), 512):
        g, w = got[at:at + 512], want[at:at + 512]
        if g == w:
            continue
        if not g:
            parts.append("sector %d missing" % (at // 512))
        elif g == b"\xff" * len(g):
            parts.append("sector %d erased" % (at // 512))
        else:
            parts.append("sector %d differs" % (at // 512))
    return ", ".join(parts) or "same sectors"


class PowerLoss:
    def __init__(self, sim, workdir, seed):
        self.sim = sim
        self.dir = workdir
        self.rng = random.Random(seed)
        self.flash = os.path.join(workdir, "flash.bin")
        self.log = os.path.join(workdir, "kernel.log")
        self.fsck_reports = []   # (round, exit status, complaint lines)
        self.recoveries = 0      # kills after which start-up finished a page rewrite
        self.repairs = []        # the drive check's reports after the kills
        self.model = Model()

    def path(self, name):
        return os.path.join(self.dir, name)

    def tool(self, *args, check=True):
        done = subprocess.run(args, env=MTOOLS_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if check and done.returncode != 0:
            raise Failure("%s failed (%d): %s" % (" ".join(args), done.returncode,
                                                   done.stdout.decode(errors="replace")))
        return done

    def image(self):
        return "%s@@%#x" % (self.flash, PART_OFFSET)

    def program(self, name, text):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def start(self, program):
        return subprocess.Popen([self.sim, "--run", program, "--flash", self.flash, "--log", self.log],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def run(self, program, timeout=90):
        proc = self.start(program)
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            raise Failure("%s did not finish: %r" % (program, out[-500:]))
        return proc.returncode, out.decode(errors="replace").replace("\r\n", "\n")

    def set_up(self):
        status, out = self.run(self.program("setup.py", SETUP_PROGRAM))
        if (status, out) != (0, "set up\n"):
            raise Failure("set-up program: status %d, output %r" % (status, out))
        self.tool("mmd", "-i", self.image(), "::/ref")
        for p in COPIED:
            host = self.path(os.path.basename(p))
            with open(host, "wb") as f:
                f.write(REFERENCES[p])
            self.tool("mcopy", "-i", self.image(), host, "::" + p)
        self.check_with_mtools("set-up")
        status, complaints = self.fsck()
        if status != 0:
            raise Failure("the set-up volume is not clean: %s" % complaints)

    def kill_during_writes(self, writer, delay):
        """Starts the writer, waits for its marker, kills it `delay` seconds
        later. Returns what it printed after the marker."""
        proc = self.start(writer)
        try:
            line = proc.stdout.readline()   # the writer prints nothing before its marker
            while line.startswith(b"error"):
                line = proc.stdout.readline()
            if line != MARKER:
                proc.wait(timeout=30)
                raise Failure("the writer did not reach its loop (status %s): %r %r" % (
                    proc.returncode, line, proc.stdout.read()[-500:]))
            time.sleep(delay)
            if proc.poll() is not None:
                raise Failure("the writer stopped by itself (status %d): %r" % (proc.returncode,
                                                                                  proc.stdout.read()[-500:]))
            proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=30)
            # Each report line was written (with write(2)) before the kill:
            # what the pipe holds is what the writer had done.
            return proc.stdout.read().decode(errors="replace").replace("\r\n", "\n")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()

    def check_with_mtools(self, when):
        try:
            self.compare_with_mtools(when)
        except Failure as e:
            raise Failure("%s: %s" % (when, e)) if not str(e).startswith(when) else e

    def compare_with_mtools(self, when):
        listing = self.tool("mdir", "-/", "-b", "-a", "-i", self.image(), "::/").stdout.decode(errors="replace")
        paths = {line[2:] for line in listing.splitlines() if line.startswith("::")}
        for p, content in sorted(REFERENCES.items()):
            if p not in paths:
                raise Failure("%s: mtools does not list %s; listing:\n%s" % (when, p, listing))
            got = self.tool("mtype", "-i", self.image(), "::" + p).stdout
            if got != content:
                raise Failure("%s: mtools reads %s as %d bytes, expected %d; %s" % (
                    when, p, len(got), len(content), damage(got, content)))

    def compare_working_files(self, when):
        listing = self.tool("mdir", "-/", "-b", "-a", "-i", self.image(), "::/").stdout.decode(errors="replace")
        paths = {line[2:] for line in listing.splitlines() if line.startswith("::")}
        for p, want in self.model.known().items():
            if want == Model.GONE:
                if p in paths:
                    raise Failure("%s: %s was removed before the kill, but mtools lists it" % (when, p))
                continue
            if p not in paths:
                raise Failure("%s: %s was complete before the kill, but mtools does not list it; listing:\n%s"
                              % (when, p, listing))
            got = self.tool("mtype", "-i", self.image(), "::" + p).stdout
            if got != want:
                raise Failure("%s: %s was complete before the kill, but mtools reads %d bytes, expected %d; %s" % (
                    when, p, len(got), len(want), damage(got, want)))

    def fsck(self):
        """fsck.fat -n on a copy of the partition: (exit status, its
        complaint lines without the banner and the summary)."""
        part = self.path("part.img")
        with open(self.flash, "rb") as f, open(part, "wb") as out:
            f.seek(PART_OFFSET)
            out.write(f.read(PART_SIZE))
        done = self.tool("fsck.fat", "-n", part, check=False)
        lines = done.stdout.decode(errors="replace").splitlines()
        complaints = [line for line in lines if line.strip() and not line.startswith("fsck.fat ")
                      and "files," not in line and not line.startswith("Leaving filesystem unchanged")
                      and not line.startswith("Checking we can access")]
        return done.returncode, complaints

    def check_on_board(self, when):
        status, out = self.run(self.program("checker.py", checker_program()))
        lines = out.splitlines()
        if status != 0 or "checked" not in lines:
            raise Failure("%s: the checker failed (status %d):\n%s\n%s" % (when, status, out, self.kernel_log()))
        refs = [line for line in lines if line.startswith("ref ")]
        if refs != expected_checker_lines():
            raise Failure("%s: the board reads the reference files as\n%s\nexpected\n%s" % (
                when, "\n".join(refs), "\n".join(expected_checker_lines())))
        return [line for line in lines if line.startswith("tree ")]

    def kernel_log_lines(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def kernel_log(self):
        try:
            with open(self.log, errors="replace") as f:
                return "kernel log:\n" + f.read()[-2000:]
        except OSError:
            return "(no kernel log)"

    def round(self, n, writer):
        delay = self.rng.uniform(0.0, MAX_DELAY)
        when = "kill %d (%.3f s into the loop)" % (n, delay)
        writer_out = self.kill_during_writes(writer, delay)
        # A line the kill cut short is left out: a "begin" cut short came
        # before its change started, a "done" cut short leaves the file
        # unknown, which asks less.
        for line in writer_out.split("\n")[:-1]:
            self.model.apply(line)
        shutil.copyfile(self.flash, self.path("after-kill-%d.bin" % n))
        log_before = self.kernel_log_lines()
        self.check_on_board(when)
        new_log = self.kernel_log_lines()[len(log_before):]
        recovered = [line for line in new_log if line.startswith("flash journal:")]
        if recovered:
            self.recoveries += 1
            print("  %s: %s" % (when, "; ".join(recovered)))
        checked = [line for line in new_log if line.startswith("drive check")]
        if checked:
            self.repairs.append(checked[0])
            print("  %s: %s" % (when, "; ".join(checked)))
        self.check_with_mtools(when)
        self.compare_working_files(when)
        status, complaints = self.fsck()
        self.fsck_reports.append((n, delay, status, complaints))
        if status != 0 or complaints:
            raise Failure("%s: fsck.fat -n after the restart: exit %d\n%s\n%s" % (
                when, status, "\n".join(complaints[:30]), self.kernel_log()))
        errors = [line for line in writer_out.splitlines() if line.startswith("error")]
        if errors:
            print("  %s: the writer reported %s" % (when, "; ".join(sorted(set(errors)))))
        os.remove(self.path("after-kill-%d.bin" % n))


def summary(reports):
    print("fsck.fat -n after each kill:")
    clean = 0
    for n, delay, status, complaints in reports:
        if status == 0 and not complaints:
            clean += 1
            continue
        print("  kill %d (%.3f s): exit %d" % (n, delay, status))
        for line in complaints[:12]:
            print("    " + line)
        if len(complaints) > 12:
            print("    ... %d more lines" % (len(complaints) - 12))
    print("  %d of %d kills left a volume fsck.fat calls clean" % (clean, len(reports)))


def main():
    sim = sys.argv[1]
    for name in ("mdir", "mtype", "mcopy", "mmd", "fsck.fat"):
        if shutil.which(name) is None:
            print("SKIP: %s is not installed" % name)
            return 0
    seed = int(os.environ.get("POWERLOSS_SEED", str(random.SystemRandom().randrange(1 << 30))))
    print("power-loss seed %d (repeat with POWERLOSS_SEED=%d), %d kills" % (seed, seed, KILLS))
    workdir = tempfile.mkdtemp(prefix="ks-powerloss-")
    test = PowerLoss(sim, workdir, seed)
    try:
        test.set_up()
        writer = test.program("writer.py", WRITER_PROGRAM)
        for n in range(1, KILLS + 1):
            test.round(n, writer)
    except Failure as e:
        summary(test.fsck_reports)
        print("FAIL (seed %d): %s" % (seed, e))
        print("images kept in %s" % workdir)
        return 1
    summary(test.fsck_reports)
    print("  start-up finished an interrupted page rewrite after %d of %d kills" % (test.recoveries, KILLS))
    print("  the drive check ran after %d of %d kills; %d working files were checked after the last"
          % (len(test.repairs), KILLS, len(test.model.known())))
    shutil.rmtree(workdir)
    print("OK: after each of %d kills the volume mounted, fsck.fat found it clean and every file "
          "completed before the kill was intact" % KILLS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
