// VfsFat over a native RAM device mounted at "/": open modes and their
// errors, permissions, file operations, entries, listings, stat/statvfs,
// labels, mounting and formatting, the import test and the source reader.
#include "py/reader.h"
#include "tests/vfs/vfs_test_support.h"

namespace {

using vfstest::ram_dev_t;

// dev_ must live as long as vfs_, because the block device entries in vfs_ hold a bare pointer to
// it. It is a fixture member for that reason, and its vector lies outside the interpreter's heap.
class FatTest : public vfstest::VfsTest {
  protected:
    void SetUp() override {
        VfsTest::SetUp();
        // The size has to be set before native_vfs, since formatting asks the device for its block
        // count and ram_ioctl derives that from data.size() / 512, here 256.
        dev_.data.assign(blocks_ * 512, 0);
        vfs_ = vfstest::native_vfs(&dev_, true);
        set("fs", om_obj_from_ptr(vfs_));
        set("VfsFat", om_obj_from_ptr(&om_fat_vfs_type));
        // The mount is also made the current one, so relative names such as 'here' or 'lib/m.py'
        // reach the volume unchanged and the volume resolves them against its own current
        // directory.
        OM_STATE_VM(vfs_cur) = mount("/", om_obj_from_ptr(vfs_));
        // e(f): the errno f raises, or 'ok'; the type name for other errors.
        EXPECT_EQ(run("def e(f):\n"
                      "    try:\n"
                      "        f()\n"
                      "        return 'ok'\n"
                      "    except OSError as x:\n"
                      "        return x.errno\n"
                      "    except Exception as x:\n"
                      "        return type(x).__name__\n"
                      "def wr(p, data):\n"
                      "    f = open(p, 'w')\n"
                      "    f.write(data)\n"
                      "    f.close()\n"),
                  "(no r)");
    }
    // Two tests depend on this size: the 40960 bytes of '/big' must fit, and the 100 * 4096 =
    // 409600 bytes that the full-volume test tries to write must not.
    size_t blocks_ = 256;  // 128 KiB
    ram_dev_t dev_;
    fs_user_mount_t *vfs_ = nullptr;
};

TEST_F(FatTest, ResultToErrnoTable) {
    // The index is the FRESULT value, so entry 13 (FR_NO_FILESYSTEM) gives 19, the errno a blank
    // device raises on mount. The table needs one entry for each code up to FR_INVALID_PARAMETER,
    // or the loop reads past its end.
    const int expected[] = {0, 5, 5, 16, 2, 2, 22, 13, 17, 22, 30, 19, 19, 19, 5, 5, 5, 12, 24, 22};
    for (int r = 0; r <= FR_INVALID_PARAMETER; r++) {
        EXPECT_EQ(fresult_to_errno((FRESULT)r), expected[r]) << r;
    }
}

TEST_F(FatTest, OpenModes) {
    // '/f' is created first, so that 'r' and 'r+' find a file and 'x' fails with 17 (EEXIST). The
    // accepted modes have exactly one of r, w, a, x, at most one '+' and at most one of b and t:
    // 'rw' has two of the first group, 'b' and '+' have none.
    EXPECT_EQ(run("open('/f', 'w').close()\n"
                  "r = [(m, e(lambda: open('/f', m).close())) for m in\n"
                  "     ['r', 'rb', 'rt', 'r+', 'w', 'wb', 'w+b', 'a', 'ab+', 'x', 'rw', 'rbt', '', 'rr', 'r++', 'bt',\n"
                  "      'rq', 'b', '+']]\n"),
              "[('r', 'ok'), ('rb', 'ok'), ('rt', 'ok'), ('r+', 'ok'), ('w', 'ok'), ('wb', 'ok'), ('w+b', 'ok'), "
              "('a', 'ok'), ('ab+', 'ok'), ('x', 17), ('rw', 'ValueError'), ('rbt', 'ValueError'), "
              "('', 'ValueError'), ('rr', 'ValueError'), ('r++', 'ValueError'), ('bt', 'ValueError'), "
              "('rq', 'ValueError'), ('b', 'ValueError'), ('+', 'ValueError')]");
    // A missing file and a missing parent directory both give 2 (ENOENT). Without 'b' the mode
    // means text. The repr is cut to 20 characters, just after "0x", because the address that
    // follows differs between runs.
    EXPECT_EQ(run("r = [e(lambda: open('/nope', 'r')), e(lambda: open('/d/x', 'w')), type(open('/f', 'rb')).__name__,\n"
                  "     type(open('/f')).__name__, repr(open('/f'))[:20]]\n"),
              "[2, 2, 'FileIO', 'TextIOWrapper', '<io.TextIOWrapper 0x']");
}

TEST_F(FatTest, ProgramWritesOnlyWhenAllowed) {
    // The entries are made while Python may still write; once the flags below are set these calls
    // would raise 30 themselves.
    EXPECT_EQ(run("open('/f', 'w').close()\nfs.mkdir('/d')\n"), "(no r)");
    // Both flags are needed to shut Python out: USB_WRITABLE gives the volume to the host, and
    // CONCURRENT_WRITE_PROTECTED forbids two writers at once.
    vfs_->blockdev.flags |= OM_BLOCKDEV_FLAG_USB_WRITABLE | OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED;
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs_));
    EXPECT_TRUE(filesystem_is_writable_by_usb(vfs_));
    // '/g' does not exist, so 30 (EROFS) rather than 2 for 'r+' shows that permission is checked
    // before the file is looked up. The label setter raises its OSError with a message instead of
    // a number, and e() then returns that text. Reading '/f' comes after the refused remove and
    // rename, so its 'ok' also shows that the file stayed in place.
    EXPECT_EQ(run("def setlabel(): fs.label = 'X'\n"
                  "r = [e(lambda: open('/g', m)) for m in ['w', 'a', 'x', 'r+']] + [\n"
                  "     e(lambda: fs.mkdir('/e')), e(lambda: fs.rmdir('/d')), e(lambda: fs.remove('/f')),\n"
                  "     e(lambda: fs.rename('/f', '/g')), e(lambda: fs.utime('/f', (0, 0))), e(setlabel),\n"
                  "     e(lambda: open('/f').read()), fs.readonly]\n"),
              "[30, 30, 30, 30, 30, 30, 30, 30, 30, 'Read-only filesystem', 'ok', True]");
    // The other two flags stay set, so this shows that the ignore flag overrides them.
    vfs_->blockdev.flags |= OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;
    EXPECT_EQ(run("r = [e(lambda: open('/g', 'w').close()), fs.readonly]"), "['ok', False]");
}

TEST_F(FatTest, WritableByTables) {
    struct perm_case_t {
        uint16_t flags;
        bool python, usb;
    };
    const uint16_t U = OM_BLOCKDEV_FLAG_USB_WRITABLE, C = OM_BLOCKDEV_FLAG_CONCURRENT_WRITE_PROTECTED,
                   I = OM_BLOCKDEV_FLAG_IGNORE_WRITE_PROTECTION;
    const perm_case_t cases[] = {
        {0, true, true},          {U, true, true},          {C, true, false},          {(uint16_t)(U | C), false, true},
        {I, true, true},          {(uint16_t)(C | I), true, true}, {(uint16_t)(U | C | I), true, true},
    };
    for (const perm_case_t &c : cases) {
        // The flags are assigned whole, not ORed in, so nothing carries over from the previous
        // row. The first two are those native_vfs sets, and they keep the device usable.
        vfs_->blockdev.flags = OM_BLOCKDEV_FLAG_NATIVE | OM_BLOCKDEV_FLAG_HAVE_IOCTL | c.flags;
        EXPECT_EQ(filesystem_is_writable_by_python(vfs_), c.python) << c.flags;
        EXPECT_EQ(filesystem_is_writable_by_usb(vfs_), c.usb) << c.flags;
    }
}

TEST_F(FatTest, FileReadWriteSeekLines) {
    // The text is 4 + 4 + 5 = 13 bytes. After readline the position is 4, read(3) moves it to 7,
    // and seek(-5, 2) gives 13 - 5 = 8, the start of 'three'. The appended '!' makes 14, which h
    // sees at its end. The second f2.close() must not raise, while reading the closed f gives 22.
    EXPECT_EQ(run("with open('/t.txt', 'w') as f:\n"
                  "    n = f.write('one\\ntwo\\nthree')\n"
                  "f2 = open('/t.txt')\n"
                  "a = [f2.readline(), f2.tell(), f2.read(3), f2.seek(-5, 2), f2.read(), f2.seek(4), f2.readlines()]\n"
                  "f2.close(); f2.close()\n"
                  "g = open('/t.txt', 'a'); g.write(b'!'); g.close()\n"
                  "h = open('/t.txt', 'rb+'); h.seek(0, 2); pos = h.tell(); h.seek(0); h.write(b'O'); h.flush()\n"
                  "h.seek(0); head = h.read(4); h.close()\n"
                  "r = [n, a, f.read if 0 else e(lambda: f.read()), pos, head, list(open('/t.txt'))]\n"),
              "[13, ['one\\n', 4, 'two', 8, 'three', 4, ['two\\n', 'three']], 22, 14, b'One\\n', "
              "['One\\n', 'two\\n', 'three!']]");
}

// A file of many clusters, reopened for reading, gets a fast-seek map, and
// reads at seeks in every direction return the bytes written there.
TEST_F(FatTest, FastSeekAfterReopeningForReading) {
    // 256 * 160 = 40960 bytes. The pattern repeats every 256 bytes, so a read at a wrong offset
    // within a block shows up as wrong data.
    EXPECT_EQ(run("data = bytes(range(256)) * 160\n"   // 40 KiB, many clusters
                  "f = open('/big', 'wb'); f.write(data); f.close()\n"
                  "f = open('/big', 'rb')\n"),
              "(no r)");
    // This view describes the start of the file object, a header followed directly by FIL. It must
    // match the real layout, or fp would point at other bytes.
    struct file_view_t {
        om_obj_base_t base;
        FIL fp;
    };
    FIL *fp = &om_obj_to_ptr<file_view_t>(get("f"))->fp;
    // A fatal check, because the next one dereferences the map.
    ASSERT_NE(fp->cltbl, nullptr);
    // FatFs stores in entry 0 the number of table items used, (fragments + 1) * 2. A file in one
    // piece therefore gives (1 + 1) * 2 = 4, the least possible for a file with data.
    EXPECT_GE(fp->cltbl[0], 4u);
    // The offsets jump forwards and backwards and include a block boundary (512) and one byte past
    // another (20481 = 40 * 512 + 1). Reading at the end gives b'', and one byte back from 40960
    // is 40959.
    EXPECT_EQ(run("ok = True\n"
                  "for p in [40000, 5, 20481, 512, 39999, 0, 12345, 30000]:\n"
                  "    f.seek(p)\n"
                  "    ok = ok and f.read(7) == data[p:p + 7]\n"
                  "r = [ok, f.seek(0, 2), f.read(), f.seek(-1, 1)]\n"),
              "[True, 40960, b'', 40959]");
    // A file opened for writing has no map.
    EXPECT_EQ(run("w = open('/big', 'ab')\nr = 0"), "0");
    // FatFs cannot extend a file while a link map is attached, so an appending file with a map
    // could not grow.
    EXPECT_EQ(om_obj_to_ptr<file_view_t>(get("w"))->fp.cltbl, nullptr);
}

TEST_F(FatTest, FullVolumeGivesEnospc) {
    // FatFs reports a full disk as FR_OK with a short byte count, and fresult_to_errno turns FR_OK
    // into 0. The 28 (ENOSPC) therefore has to come from comparing the counts, not from the table.
    EXPECT_EQ(run("f = open('/fill', 'wb')\n"
                  "chunk = bytes(4096)\n"
                  "def fill():\n"
                  "    for i in range(100):\n"
                  "        f.write(chunk)\n"
                  "r = e(fill)\n"),
              "28");
}

TEST_F(FatTest, StatAndStatvfs) {
    // The root has no directory entry to hold times, so both spellings of it report the fixed
    // 2000-01-01. 16384 is 0x4000, the directory mode bit.
    EXPECT_EQ(run("r = [fs.stat(''), fs.stat('/')]"),
              "[(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800), "
              "(16384, 0, 0, 0, 0, 0, 0, 946684800, 946684800, 946684800)]");
    // New entries carry the FAT module's timestamp (2016-09-01 16:43:34).
    EXPECT_EQ(run("wr('/f', 'abc')\nfs.mkdir('/d')\nr = [fs.stat('/f'), fs.stat('d')[0], e(lambda: fs.stat('/x'))]"),
              "[(32768, 0, 0, 0, 0, 0, 3, 1472748214, 1472748214, 1472748214), 16384, 2]");
    // FAT stores seconds in steps of two, so the odd 1709251201 reads back as 1709251200. The
    // second tuple item is the modification time; a value that is no tuple, or a tuple of three,
    // is a TypeError.
    EXPECT_EQ(run("fs.utime('/f', (0, 1709251201))\n"
                  "r = [fs.stat('/f')[8], e(lambda: fs.utime('/f', 5)), e(lambda: fs.utime('/f', (1, 2, 3)))]"),
              "[1709251200, 'TypeError', 'TypeError']");
    // s stays in the test's globals, so the C++ checks below look at this same tuple.
    EXPECT_EQ(run("s = fs.statvfs('/')\nr = s[5:]"), "(0, 0, 0, 0, 255)");
    om_obj_t s = get("s");
    size_t n;
    om_obj_t *items;
    om_obj_get_array(s, &n, &items);
    ASSERT_EQ(n, 10u);
    EXPECT_EQ(om_obj_get_int(items[0]), (om_int_t)vfs_->fatfs.csize * 512);
    EXPECT_EQ(items[0], items[1]);
    // FAT entries 0 and 1 are reserved, so the number of clusters is n_fatent - 2.
    EXPECT_EQ(om_obj_get_int(items[2]), (om_int_t)vfs_->fatfs.n_fatent - 2);
    EXPECT_EQ(items[3], items[4]);
    // The file is exactly three clusters long, so a fourth would mean an allocation too many. Its
    // directory entry costs no cluster, because the root directory of a FAT12/16 volume is a fixed
    // area.
    EXPECT_EQ(run("before = fs.statvfs('/')[3]\n"
                  "g = open('/g', 'wb'); g.write(bytes(3 * fs.statvfs('/')[0])); g.close()\n"
                  "r = before - fs.statvfs('/')[3]\n"),
              "3");
}

TEST_F(FatTest, FatTimestampConversion) {
    // The date 0x4921 splits into 36, 9 and 1, that is 1980 + 36 = 2016, September 1. The time
    // 0x8571 splits into 16, 43 and 17, and the seconds count in twos: 16:43:34.
    EXPECT_EQ(fat_vfs_timestamp_to_seconds(0x4921, 0x8571), 1472748214u);
    EXPECT_EQ(fat_vfs_timestamp_to_seconds((20 << 9) | (1 << 5) | 1, 0), 946684800u);  // 2000-01-01
    // Damaged fields stay inside the tables.
    EXPECT_EQ(fat_vfs_timestamp_to_seconds((20 << 9) | (0 << 5) | 0, 0), 946684800u);
    // The month field has four bits, so 13 to 15 can occur on a disk. 15 is taken as December,
    // just as month 0 and day 0 above are taken as 1.
    EXPECT_EQ(fat_vfs_timestamp_to_seconds((20 << 9) | (15 << 5) | 1, 0),
              fat_vfs_timestamp_to_seconds((20 << 9) | (12 << 5) | 1, 0));
}

TEST_F(FatTest, EntryOperations) {
    // The list is evaluated in order and each step relies on the ones before. Renaming '/a' onto
    // the file '/b' replaces it, hence 'A'. Renaming onto the directory '/d' fails with 21
    // (EISDIR) and must leave '/b' readable. The wrong kind of entry gives 21 for remove and 20
    // (ENOTDIR) for rmdir.
    EXPECT_EQ(run("fs.mkdir('/d'); wr('/a', 'A'); wr('/b', 'BB')\n"
                  "r = [e(lambda: fs.remove('/d')), e(lambda: fs.rmdir('/a')), e(lambda: fs.mkdir('/d')),\n"
                  "     e(lambda: fs.rename('/a', '/b')), open('/b').read(), e(lambda: fs.stat('/a')),\n"
                  "     e(lambda: fs.rename('/b', '/d')), open('/b').read(), e(lambda: fs.remove('/b')),\n"
                  "     e(lambda: fs.rmdir('/d')), e(lambda: fs.stat('/d')), e(lambda: fs.remove('/nope'))]\n"),
              "[21, 20, 17, 'ok', 'A', 2, 21, 'A', 'ok', 'ok', 2, 2]");
}

TEST_F(FatTest, ListingsNeverShowDotEntries) {
    // Each tuple is name, type bits, 0 and size, with names as bytes if the path was bytes.
    // '/d/sub' has '.' and '..' on the disk but lists as empty. The lambda never iterates, so the
    // 2 for '/none' must be raised by the ilistdir call itself.
    EXPECT_EQ(run("fs.mkdir('/d'); fs.mkdir('/d/sub'); wr('/d/f.txt', 'xyz'); wr('/top', '')\n"
                  "r = [sorted(fs.ilistdir('/d')), sorted(fs.ilistdir(b'/d')), sorted(x[0] for x in fs.ilistdir()),\n"
                  "     list(fs.ilistdir('/d/sub')), e(lambda: fs.ilistdir('/none'))]\n"),
              "[[('f.txt', 32768, 0, 3), ('sub', 16384, 0, 0)], [(b'f.txt', 32768, 0, 3), (b'sub', 16384, 0, 0)], "
              "['d', 'top'], [], 2]");
}

TEST_F(FatTest, CurrentDirectory) {
    // 'e' is resolved against '/d', and 'here' is created through the global open in '/d/e'.
    // Reading it by its absolute path after returning to '/' shows where it really went.
    EXPECT_EQ(run("fs.mkdir('/d'); fs.mkdir('/d/e')\n"
                  "a = fs.getcwd(); fs.chdir('/d'); b = fs.getcwd(); fs.chdir('e'); c = fs.getcwd()\n"
                  "wr('here', 'h')\n"
                  "fs.chdir('/')\n"
                  "r = [a, b, c, fs.getcwd(), open('/d/e/here').read(), e(lambda: fs.chdir('/none'))]\n"),
              "['/', '/d', '/d/e', '/', 'h', 2]");
}

TEST_F(FatTest, Label) {
    // FAT labels are stored in upper case. '*' is not allowed in one, which gives FR_INVALID_NAME
    // and so 22. setattr is used because a lambda cannot hold an assignment.
    EXPECT_EQ(run("a = fs.label\nfs.label = 'kestrun'\nr = [a, fs.label, e(lambda: setattr(fs, 'label', 'a*b'))]"),
              "['', 'KESTRUN', 22]");
}

TEST_F(FatTest, ImportStatAndReader) {
    EXPECT_EQ(run("fs.mkdir('/lib'); wr('/lib/m.py', 'x = 1\\n# ' + 'y' * 60 + '\\n')"), "(no r)");
    EXPECT_EQ(om_vfs_import_stat("/lib"), OM_IMPORT_STAT_DIR);
    EXPECT_EQ(om_vfs_import_stat("/lib/m.py"), OM_IMPORT_STAT_FILE);
    EXPECT_EQ(om_vfs_import_stat("lib/m.py"), OM_IMPORT_STAT_FILE);
    EXPECT_EQ(om_vfs_import_stat("/lib/none.py"), OM_IMPORT_STAT_NO_EXIST);

    om_reader_t reader;
    om_reader_new_file(&reader, qstr_from_str("/lib/m.py"));
    std::string text;
    // c keeps the full width of om_uint_t until it has been compared, so the end marker cannot be
    // mistaken for a byte of the file.
    for (om_uint_t c; (c = reader.readbyte(reader.data)) != OM_READER_EOF;) {
        text.push_back((char)c);
    }
    EXPECT_EQ(text, "x = 1\n# " + std::string(60, 'y') + "\n");
    EXPECT_EQ(reader.readbyte(reader.data), OM_READER_EOF);  // stays at the end
    // The pointer is saved before close, and its size is asked for before anything else is
    // allocated, since a new allocation could reuse the block.
    void *rec = reader.data;
    reader.close(reader.data);
    EXPECT_EQ(gc_nbytes(rec), 0u);  // the record was freed
    nlr_buf_t nlr;
    om_int_t err = 0;
    // nlr_push returns 0 at first and nonzero when a raise lands here. Only the normal path calls
    // nlr_pop, as the raise has already unlinked the buffer. If nothing is raised, err stays 0 and
    // the check fails.
    if (nlr_push(&nlr) == 0) {
        om_reader_new_file(&reader, qstr_from_str("/lib/none.py"));
        nlr_pop();
    } else {
        err = om_obj_get_int(om_load_attr(nlr.ret_val, OM_QSTR_errno));
    }
    EXPECT_EQ(err, 2);
}

// A file dropped unclosed is closed by the collector: its data reaches the
// device.
TEST_F(FatTest, CollectedFileIsClosed) {
    // The file is opened inside a function so that no global keeps it alive after the return. The
    // size in the directory entry is updated only on sync or close, so without a close '/lost'
    // would read back empty.
    EXPECT_EQ(run("def w():\n"
                  "    f = open('/lost', 'w'); f.write('kept')\n"
                  "w()\n"),
              "(no r)");
    gc_collect();
    EXPECT_EQ(run("r = open('/lost').read()"), "'kept'");
}

TEST_F(FatTest, MountAndMkfsOnBlankDevices) {
    ram_dev_t blank;
    blank.data.assign(128 * 512, 0);
    fs_user_mount_t *b = vfstest::native_vfs(&blank, false);
    // native_vfs does not report a failed mount when it is not formatting, so the flag for a
    // device without a filesystem is set by hand.
    b->blockdev.flags |= OM_BLOCKDEV_FLAG_NO_FILESYSTEM;
    set("b", om_obj_from_ptr(b));
    // An all-zero device has no FAT volume, so the first call gives 19 (ENODEV), and the second
    // formats it. The USB flag that the second call sets does not bar Python from writing while
    // the concurrent-write flag is clear, hence readonly is False.
    EXPECT_EQ(run("r = [e(lambda: b.mount(False, False)), e(lambda: b.mount(True, True)), b.label,\n"
                  "     sorted(b.ilistdir()), b.readonly]"),
              "[19, 'ok', '', [], False]");
    EXPECT_TRUE(b->blockdev.flags & OM_BLOCKDEV_FLAG_USB_WRITABLE);
    EXPECT_FALSE(b->blockdev.flags & OM_BLOCKDEV_FLAG_NO_FILESYSTEM);
    // The byte at offset 510 starts the 0x55 0xAA signature that ends a boot sector.
    EXPECT_NE(blank.data[510], 0);  // a boot sector was written
}

// Python block devices, both protocols, over a dict of blocks: VfsFat.mkfs,
// then a VfsFat on the device with a file written and read back.
TEST_F(FatTest, PythonBlockDevices) {
    // Blocks absent from the dict read as zeros, so the device starts blank. New answers op 4 with
    // its block count and op 5 with its block size; for ops 1 and 3 it returns None, which counts
    // as success. Old offers count and sync instead and records only sync. The second VfsFat
    // mounts afresh, so the 600 bytes come from the device and not from the state of the first.
    EXPECT_EQ(run("class Base:\n"
                  "    def __init__(self, n):\n"
                  "        self.n = n; self.blocks = {}; self.calls = []\n"
                  "    def readblocks(self, n, buf):\n"
                  "        for i in range(len(buf) // 512):\n"
                  "            buf[i * 512:(i + 1) * 512] = self.blocks.get(n + i, bytes(512))\n"
                  "    def writeblocks(self, n, buf):\n"
                  "        for i in range(len(buf) // 512):\n"
                  "            self.blocks[n + i] = buf[i * 512:(i + 1) * 512]\n"
                  "class New(Base):\n"
                  "    def ioctl(self, op, arg):\n"
                  "        self.calls.append(op)\n"
                  "        if op == 4: return self.n\n"
                  "        if op == 5: return 512\n"
                  "class Old(Base):\n"
                  "    def count(self): return self.n\n"
                  "    def sync(self): self.calls.append('sync')\n"
                  "out = []\n"
                  "for D in (New, Old):\n"
                  "    d = D(128)\n"
                  "    VfsFat.mkfs(d)\n"
                  "    v = VfsFat(d)\n"
                  "    f = v.open('/p.txt', 'w'); f.write('py' * 300); f.close()\n"
                  "    v2 = VfsFat(d)\n"
                  "    out.append([v2.open('/p.txt').read() == 'py' * 300, v2.stat('/p.txt')[6], len(d.blocks) > 3,\n"
                  "                sorted(set(d.calls), key=str)])\n"
                  "r = out\n"),
              "[[True, 600, True, [1, 3, 4, 5]], [True, 600, True, ['sync']]]");
    // A device that fails every read: the volume is not found, and the
    // failure is an OSError, not a crash.
    EXPECT_EQ(run("class Bad(New):\n"
                  "    def readblocks(self, n, buf): return False\n"
                  "r = e(lambda: VfsFat(Bad(128)).open('/x'))\n"),
              "5");
    // A device that keeps a reference to its view cannot reach the buffer later.
    EXPECT_EQ(run("class Keep(New):\n"
                  "    def readblocks(self, n, buf):\n"
                  "        self.kept = buf\n"
                  "k = Keep(128)\n"
                  "VfsFat(k)\n"
                  "def poke(): k.kept[0] = 1\n"
                  "r = [len(k.kept), e(poke)]\n"),
              "[0, 'IndexError']");
}

}  // namespace
