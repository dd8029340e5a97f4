/*
 * Tests the archive unpacker. archiveKindOf picks a format from a file name's suffix, and
 * extractArchive unpacks an archive into a destination directory under limits and a context.
 * Archives are built from Python snippets run through pythonBatch or python with kTarHelpers, so
 * each case describes its archive as code. The main test gives each hostile case its own numbered
 * directory holding the archive, "dest" and the path ABS. It then checks the status, the unpacked
 * tree, and that nothing appeared beside dest. Two further tests cover dropped ownership and
 * set-id bits, and how cancellation differs from a passed deadline.
 */
#include "pkg/analyzer/archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "pkg/analyzer/test_support.hpp"

namespace ostrel::analyzer {
namespace {

using namespace testing;

// Case is ignored, so "APP.TGZ" still maps to tarGz. A bare "a.gz", and "tar" with no dot at all,
// both map to none.
TEST(ArchiveKindOf, ChoosesByLowerCasedSuffix) {
  struct Case {
    const char* name;
    ArchiveKind kind;
  } cases[] = {{"app.tar.gz", ArchiveKind::tarGz}, {"APP.TGZ", ArchiveKind::tarGz}, {"a.tar", ArchiveKind::tar},
               {"a.Zip", ArchiveKind::zip},        {"a.gz", ArchiveKind::none},     {"tar", ArchiveKind::none},
               {"server", ArchiveKind::none}};
  for (const auto& c : cases) EXPECT_EQ(archiveKindOf(c.name), c.kind) << c.name;
}

// Describes one archive to build and the outcome extractArchive must report for it.
struct HostileCase {
  std::string name;
  std::string ext;   // archive file suffix
  std::string code;  // Python building the archive at `out`; ABS is an absolute path outside the destination
  ExtractStatus status;
  std::vector<std::string> tree;  // the unpacked tree when status is ok
};

std::vector<HostileCase> hostileCases() {
  // Each case's code starts with one of these lines, which binds `t` or `z` to the archive at
  // `out`; the case's entries follow.
  const std::string tar = "t = tarfile.open(out, 'w')\n";
  const std::string tgz = "t = tarfile.open(out, 'w:gz')\n";
  const std::string zip = "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n";
  // The bombs exceed the limits set in the test below: 3 << 20 = 3145728 bytes against a total of
  // 2097152, and 51 entries against 50. 'a/' * 2048 + 'f' is 4097 characters long. The two ok
  // cases keep every link and dot-dot inside dest. For example, 'x/../b.txt' lands as b.txt, and
  // 'dir/up' -> '../b.txt' resolves to dest/b.txt.
  return {
      {"absolute name", ".tar", tar + "tar_add(t, ABS, b'x')", ExtractStatus::escapes, {}},
      {"dot-dot name", ".zip", zip + "z.writestr('../evil', 'x')", ExtractStatus::escapes, {}},
      {"backslash dot-dot name", ".zip", zip + "z.writestr('a\\\\..\\\\..\\\\evil', 'x')", ExtractStatus::escapes, {}},
      {"absolute zip name", ".zip", zip + "z.writestr(zipfile.ZipInfo(ABS), 'x')", ExtractStatus::escapes, {}},
      {"climb after descent", ".tar", tar + "tar_add(t, 'a/../../evil', b'x')", ExtractStatus::escapes, {}},
      {"symlink to /etc then a file through it", ".tar",
       tar + "tar_add(t, 'etc', type=tarfile.SYMTYPE, linkname='/etc')\ntar_add(t, 'etc/evil', b'x')", ExtractStatus::escapes, {}},
      {"relative symlink climbing out", ".tar", tar + "tar_add(t, 'a/up', type=tarfile.SYMTYPE, linkname='../..')",
       ExtractStatus::escapes, {}},
      {"zip symlink to /etc", ".zip",
       zip + "i = zipfile.ZipInfo('etc')\ni.create_system = 3\ni.external_attr = 0o120777 << 16\nz.writestr(i, '/etc')",
       ExtractStatus::escapes, {}},
      {"hard link outside", ".tar", tar + "tar_add(t, 'h', type=tarfile.LNKTYPE, linkname='../../etc/passwd')",
       ExtractStatus::escapes, {}},
      {"duplicate zip entries", ".zip", zip + "z.writestr('a.txt', '1')\nz.writestr('a.txt', '2')", ExtractStatus::refused, {}},
      {"fifo entry", ".tar", tar + "tar_add(t, 'pipe', type=tarfile.FIFOTYPE)", ExtractStatus::refused, {}},
      {"character device entry", ".tar", tar + "tar_add(t, 'null', type=tarfile.CHRTYPE, devmajor=1, devminor=3)",
       ExtractStatus::refused, {}},
      {"block device entry", ".tar", tar + "tar_add(t, 'disk', type=tarfile.BLKTYPE, devmajor=8, devminor=0)",
       ExtractStatus::refused, {}},
      {"zip bomb", ".zip", zip + "z.writestr('a', b'\\0' * (3 << 20))", ExtractStatus::refused, {}},
      {"tar bomb by size", ".tar.gz", tgz + "tar_add(t, 'a', b'\\0' * (3 << 20))", ExtractStatus::refused, {}},
      {"tar bomb by count", ".tar", tar + "for i in range(51): tar_add(t, 'f%d' % i, b'')", ExtractStatus::refused, {}},
      {"name longer than the path limit", ".tar", tar + "tar_add(t, 'a/' * 2048 + 'f', b'x')", ExtractStatus::refused, {}},
      {"link target longer than the path limit", ".tar",
       tar + "tar_add(t, 'l', type=tarfile.SYMTYPE, linkname='a/' * 2048 + 'f')", ExtractStatus::refused, {}},
      {"truncated tar.gz", ".tar.gz",
       tgz + "tar_add(t, 'a', os.urandom(200000))\nt.close()\nd = open(out, 'rb').read()\nopen(out, 'wb').write(d[:len(d)//2])",
       ExtractStatus::unusable, {}},
      {"truncated zip", ".zip", zip + "z.writestr('a', os.urandom(5000))\nz.close()\nd = open(out, 'rb').read()\nopen(out, 'wb').write(d[:3000])",
       ExtractStatus::unusable, {}},
      {"links and dot-dot that stay inside", ".tar",
       tar +
           "tar_add(t, 'x/../b.txt', b'b')\ntar_add(t, 'dir/f', b'f')\ntar_add(t, 'dir', type=tarfile.DIRTYPE, mode=0o755)\n"
           "tar_add(t, 'l', type=tarfile.SYMTYPE, linkname='dir/f')\ntar_add(t, 'h', type=tarfile.LNKTYPE, linkname='dir/f')\n"
           "tar_add(t, 'dir/up', type=tarfile.SYMTYPE, linkname='../b.txt')",
       ExtractStatus::ok,
       {"b.txt", "dir", "dir/f", "dir/up", "h", "l"}},
      {"zip with directories and a backslash separator", ".zip",
       zip + "z.writestr('sub/', '')\nz.writestr('sub\\\\x.txt', 'x')\nz.writestr('package.json', '{}')\n"
             "i = zipfile.ZipInfo('link')\ni.create_system = 3\ni.external_attr = 0o120777 << 16\nz.writestr(i, 'sub/x.txt')",
       ExtractStatus::ok, {"link", "package.json", "sub", "sub/x.txt"}},
  };
}

TEST(ExtractArchive, HostileArchivesAreRefusedAndNothingLandsOutside) {
  ExtractLimits limits;
  limits.maxTotalBytes = 2 << 20;
  limits.maxEntries = 50;
  Scratch s;
  auto cases = hostileCases();
  std::vector<std::pair<std::string, fs::path>> snippets;
  // Each case gets its own directory, so output stray from one archive cannot be confused with
  // another's. ABS is bound per case to dir/abs-evil, a sibling of dest, before the case's code
  // runs.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path dir = s.root() / std::to_string(i);
    fs::create_directories(dir / "dest");
    snippets.emplace_back("ABS = '" + (dir / "abs-evil").string() + "'\n" + cases[i].code, dir / ("archive" + cases[i].ext));
  }
  // Builds every archive before any extraction. snippets[i].second is the path each snippet
  // writes, read back below as `archive`.
  pythonBatch(s.root(), kTarHelpers, snippets);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HostileCase& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::path archive = snippets[i].second;
    fs::path dest = archive.parent_path() / "dest";
    ExtractOutcome out = extractArchive(platform::Context::background(), archive.string(), archiveKindOf(archive.string()),
                                        dest.string(), limits);
    EXPECT_EQ(out.status, c.status) << out.reason;
    if (c.status == ExtractStatus::ok) {
      EXPECT_EQ(listTree(dest), c.tree);
    }
    // A rejected archive must leave dest empty, with no partly written entries, and must give a
    // reason.
    if (c.status == ExtractStatus::escapes || c.status == ExtractStatus::refused) {
      EXPECT_TRUE(fs::is_empty(dest));
      EXPECT_FALSE(out.reason.empty());
    }
    // Only the archive and the destination exist beside each other.
    for (const auto& p : listTree(archive.parent_path())) EXPECT_TRUE(p == archive.filename().string() || p.rfind("dest", 0) == 0) << p;
  }
}

// Mode 0o6777 sets both set-id bits and 0o1777 sets the sticky bit. Both entries must come out as
// 0700, owned by the running user, whatever uid, gid or names the headers carry. No limits are
// passed, so the defaults apply.
TEST(ExtractArchive, NeverRestoresOwnersOrSetIdBits) {
  Scratch s;
  fs::path archive = s.root() / "a.tar";
  python(s.root(),
         kTarHelpers + "t = tarfile.open(out, 'w')\n"
                       "tar_add(t, 'suid', b'x', mode=0o6777, uid=1234, gid=1234, uname='evil', gname='evil')\n"
                       "tar_add(t, 'd', type=tarfile.DIRTYPE, mode=0o1777, uid=1234)\n",
         archive);
  fs::path dest = s.root() / "dest";
  fs::create_directory(dest);
  ASSERT_EQ(extractArchive(platform::Context::background(), archive.string(), ArchiveKind::tar, dest.string()).status,
            ExtractStatus::ok);
  struct stat st {};
  ASSERT_EQ(::lstat((dest / "suid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_gid, ::getgid());
  ASSERT_EQ(::lstat((dest / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

// A context cancelled before the call gives refused with nothing written. A timeout of -1 seconds
// makes a context already past its deadline, and the unpacking must still complete.
TEST(ExtractArchive, StopsWhenCancelledButNotAtTheDeadline) {
  Scratch s;
  fs::path archive = s.root() / "a.tar";
  python(s.root(), kTarHelpers + "t = tarfile.open(out, 'w')\ntar_add(t, 'a', b'x')\n", archive);
  fs::path dest = s.root() / "dest";
  fs::create_directory(dest);
  platform::Context ctx = platform::Context::background().withCancel();
  ctx.cancel();
  ExtractOutcome out = extractArchive(ctx, archive.string(), ArchiveKind::tar, dest.string());
  EXPECT_EQ(out.status, ExtractStatus::refused);
  EXPECT_TRUE(fs::is_empty(dest));

  // The request's deadline does not interrupt the handler, so it does not end the unpacking either.
  platform::Context expired = platform::Context::background().withTimeout(std::chrono::seconds(-1));
  out = extractArchive(expired, archive.string(), ArchiveKind::tar, dest.string());
  EXPECT_EQ(out.status, ExtractStatus::ok) << out.reason;
  EXPECT_EQ(listTree(dest), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace ostrel::analyzer
