/*
 * Tests Registry, which keeps string and integer values in an INI file whose groups are
 * backslash-separated key paths. The RegistryFile fixture points a Registry at a file in a folder
 * that does not exist yet under a temporary directory, so each test starts with nothing on disk. A
 * missing file or value reads as nullopt. Failures raise std::runtime_error, as RegistryDamaged
 * when a file or value does not parse. Writes make the folder and file owner-only, replace the
 * file in one rename, follow a link to its target and keep the rest of the file. The last tests
 * cover threads writing through separate objects and how the file's location comes from the
 * environment.
 */
#include "platform/files/registry.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/test_timeouts.h"

namespace qerlin::platform {
namespace {

namespace fs = std::filesystem;

// Two key paths used throughout; the second contains spaces.
const std::string kInternet = "Software\\Veskor\\Internet";
const std::string kSystemProxy = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps the setuid, setgid and sticky bits, so a comparison with 0700 also
  // fails when any of them is set.
  return st.st_mode & 07777;
}

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  // Names come in directory order, so the result is compared only where one name is expected.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class RegistryFile : public testing::Test {
 protected:
  // In a folder that does not exist yet, so that the first write has to make it.
  fs::path folder() const { return dir_.path() / "config" / "QerlinUI"; }
  fs::path file() const { return folder() / "registry.ini"; }

  test::TempDir dir_;
  // dir_ is declared first and so built first, which makes its path valid when registry_ is built
  // from it.
  Registry registry_{file().string()};
};

TEST_F(RegistryFile, AMissingFileOrValueReadsAsAbsent) {
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), std::nullopt);
  EXPECT_EQ(registry_.readInteger(kSystemProxy, "ProxyEnable"), std::nullopt);
  EXPECT_FALSE(registry_.keyExists(kInternet));
  // A read must leave nothing behind, not even the folder.
  EXPECT_FALSE(fs::exists(folder())) << "a read created something";

  registry_.writeString(kInternet, "Settings", "x");
  // Once the file exists, a missing name or a missing group still reads as absent.
  EXPECT_EQ(registry_.readString(kInternet, "Other"), std::nullopt);
  EXPECT_EQ(registry_.readString(kSystemProxy, "ProxyServer"), std::nullopt);
  EXPECT_EQ(registry_.readInteger(kInternet, "Other"), std::nullopt);
}

TEST_F(RegistryFile, StringsComeBackExactly) {
  // Several values look like INI syntax or escapes: newlines, a comment mark, a group header, '='
  // and ';', backslashes and edge spaces. Each must round-trip unchanged.
  const std::vector<std::string> values = {
      "",
      "Zażółć gęślą jaźń ŻÓŁW",
      "http=proxy.example:8080;https=secure.example:8443",
      "eJxjYGBgYGRiZmFlY+fg5OLm4eXjFxAUEhYRFRO=",
      "first line\nsecond line\r\nthird\ttabbed",
      "  spaces before and after  ",
      "back\\slash\\n not an escape",
      "# not a comment",
      "[Not a group]",
      "key=value; other=thing",
  };
  for (size_t i = 0; i < values.size(); ++i)
    registry_.writeString(kInternet, "Value" + std::to_string(i), values[i]);
  // A second object reads the file fresh, so the check cannot pass on anything kept by the writing
  // object.
  Registry again(file().string());  // a fresh reader of the same file
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(again.readString(kInternet, "Value" + std::to_string(i)), values[i]) << i;
  EXPECT_TRUE(again.keyExists(kInternet));
}

TEST_F(RegistryFile, IntegersComeBackExactlyAndOtherTextIsNoInteger) {
  const std::vector<int64_t> values = {0,
                                       1,
                                       -1,
                                       2147483647,
                                       std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min()};
  for (int64_t value : values) {
    registry_.writeInteger(kSystemProxy, "ProxyEnable", value);
    EXPECT_EQ(registry_.readInteger(kSystemProxy, "ProxyEnable"), value);
  }
  registry_.writeInteger(kSystemProxy, "ProxyEnable", 1);
  // Integers are stored as decimal text, which readString returns as is.
  EXPECT_EQ(registry_.readString(kSystemProxy, "ProxyEnable"), "1");

  // An empty value, letters, trailing letters, a leading space, a fraction or a number beyond
  // int64 raises rather than giving part of a number.
  for (const char* text : {"", "abc", "12abc", " 1", "1.5", "99999999999999999999"}) {
    registry_.writeString(kSystemProxy, "ProxyEnable", text);
    EXPECT_THROW(registry_.readInteger(kSystemProxy, "ProxyEnable"), std::runtime_error) << text;
  }
}

TEST_F(RegistryFile, FileIsPrivateAndReplacedInOneStep) {
  registry_.writeString(kInternet, "Settings", "first");
  EXPECT_EQ(ModeOf(folder()), 0700u);
  EXPECT_EQ(ModeOf(file()), 0600u);

  // A reader that opened the file before a write still sees the whole old file: the write
  // made a new file and renamed it over the old one.
  const ino_t before = InodeOf(file());
  // Opened before the write, so it holds the old file.
  std::ifstream oldReader(file());
  registry_.writeString(kInternet, "Settings", "second");
  // A new inode shows the file was replaced by a rename, not rewritten in place.
  EXPECT_NE(InodeOf(file()), before);
  std::string oldText((std::istreambuf_iterator<char>(oldReader)),
                      std::istreambuf_iterator<char>());
  EXPECT_NE(oldText.find("first"), std::string::npos);
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), "second");

  EXPECT_EQ(Entries(folder()), std::vector<std::string>{"registry.ini"})
      << "a temporary file was left";
  EXPECT_EQ(ModeOf(file()), 0600u);
}

TEST_F(RegistryFile, AFileOpenToOthersBecomesPrivateOnTheNextWrite) {
  fs::create_directories(folder());
  test::WriteFile(file(), "[" + kInternet + "]\nSettings=old\n");
  // Readable by others before the write.
  chmod(file().c_str(), 0644);
  registry_.writeString(kInternet, "Settings", "new");
  EXPECT_EQ(ModeOf(file()), 0600u);
}

TEST_F(RegistryFile, AWriteKeepsEverythingElseInTheFile) {
  fs::create_directories(folder());
  test::WriteFile(file(), "# written by hand\n[" + kSystemProxy +
                              "]\nProxyEnable=1\nProxyServer=proxy:3128\n\n[" + kInternet +
                              "]\nSettings=old\n");
  registry_.writeString(kInternet, "Settings", "new");
  EXPECT_EQ(registry_.readInteger(kSystemProxy, "ProxyEnable"), 1);
  EXPECT_EQ(registry_.readString(kSystemProxy, "ProxyServer"), "proxy:3128");
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), "new");
  EXPECT_NE(test::ReadFile(file()).find("# written by hand"), std::string::npos);
}

TEST_F(RegistryFile, AnUnreadableFileRaisesAndIsNeverOverwritten) {
  fs::create_directories(folder());
  const std::string broken = "this line is no INI\n[" + kInternet + "]\nSettings=kept\n";
  test::WriteFile(file(), broken);
  // A file that does not parse raises RegistryDamaged on reads, on keyExists and on writes, and
  // the write leaves its bytes as they were.
  EXPECT_THROW(registry_.readString(kInternet, "Settings"), RegistryDamaged);
  EXPECT_THROW(registry_.keyExists(kInternet), RegistryDamaged);
  EXPECT_THROW(registry_.writeString(kInternet, "Settings", "lost?"), RegistryDamaged);
  EXPECT_EQ(test::ReadFile(file()), broken);

  // A file that cannot be opened is no damaged file: nobody may set it aside.
  fs::remove(file());
  // A folder in the file's place gives a plain runtime_error, and setAsideDamaged refuses to move
  // it.
  fs::create_directory(file());
  try {
    registry_.readString(kInternet, "Settings");
    ADD_FAILURE() << "a folder in the file's place was read";
  } catch (const RegistryDamaged&) {
    ADD_FAILURE() << "a folder in the file's place counts as damaged";
  } catch (const std::runtime_error&) {
  }
  EXPECT_THROW(registry_.setAsideDamaged(), std::runtime_error);
  EXPECT_TRUE(fs::is_directory(file()));
}

// What stands in the file's place is read only when it is a regular file of a sane size, and
// never waited for: a FIFO without a writer would hold the reading thread (and the settings lock
// it holds) for good.
TEST_F(RegistryFile, AFifoOrAnOversizedFileIsRefusedAtOnceWithItsReason) {
  fs::create_directories(folder());
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  // The read runs on its own thread, so a blocked open cannot hang the test past the timeout.
  auto read = std::async(std::launch::async, [&]() -> std::string {
    try {
      registry_.readString(kInternet, "Settings");
      return "read";
    } catch (const RegistryDamaged&) {
      return "damaged";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  });
  if (read.wait_for(test::Scaled(std::chrono::seconds(5))) != std::future_status::ready) {
    // Let the blocked open end, so that the test fails instead of hanging.
    const int writer = open(file().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    FAIL() << "the read waited for a writer of the FIFO";
  }
  const std::string fifo = read.get();
  EXPECT_EQ(fifo, "Nie można odczytać pliku rejestru „" + file().string() +
                      "”: to nie jest zwykły plik.");
  // A write is refused too, and the FIFO stays in place.
  EXPECT_THROW(registry_.writeString(kInternet, "Settings", "x"), std::runtime_error);
  EXPECT_EQ(fs::status(file()).type(), fs::file_type::fifo);

  fs::remove(file());
  {
    std::ofstream big(file(), std::ios::binary);
    // Seeking to kMaxRegistryFileSize and writing one byte makes a file one byte over the limit
    // without writing the bytes before it.
    big.seekp(static_cast<std::streamoff>(kMaxRegistryFileSize));
    big.put('\n');
  }
  try {
    registry_.readString(kInternet, "Settings");
    ADD_FAILURE() << "an oversized file was read";
  } catch (const RegistryDamaged&) {
    ADD_FAILURE() << "an oversized file counts as damaged (it would be set aside)";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Nie można odczytać pliku rejestru „" + file().string() +
                                         "”: plik jest większy niż 4 MiB.");
  }
}

// What the user may be shown: every failure in Polish, naming the file, never the value.
TEST_F(RegistryFile, FailuresAreToldInPolishWithTheFilesName) {
  // Every message quotes the file's path between these marks. The secret value written in the
  // cases must never appear in a message.
  const std::string f = "„" + file().string() + "”";
  struct Case {
    const char* title;
    std::function<void()> arrange;
    std::function<void(Registry&)> call;
    std::string text;
  } cases[] = {
      {"a file that does not parse",
       [&] { test::WriteFile(file(), "stray line\n[" + kInternet + "]\nSettings=tajne\n"); },
       [](Registry& r) { r.readString(kInternet, "Settings"); },
       "Plik rejestru " + f + " jest uszkodzony: to nie jest poprawny plik INI."},
      {"a value that is no text",
       [&] { test::WriteFile(file(), "[" + kInternet + "]\nSettings=tajne \xC5\n"); },
       [](Registry& r) { r.readString(kInternet, "Settings"); },
       "Wartość „" + kInternet + "\\Settings” w pliku rejestru " + f + " jest uszkodzona."},
      {"a value that is no integer",
       [&] { test::WriteFile(file(), "[" + kSystemProxy + "]\nProxyEnable=tajne\n"); },
       [](Registry& r) { r.readInteger(kSystemProxy, "ProxyEnable"); },
       "Wartość „" + kSystemProxy + "\\ProxyEnable” w pliku rejestru " + f +
           " nie jest liczbą całkowitą."},
      {"a folder in the file's place", [&] { fs::create_directory(file()); },
       [](Registry& r) { r.readString(kInternet, "Settings"); },
       "Nie można odczytać pliku rejestru " + f + ": to nie jest zwykły plik."},
      {"a link that leads nowhere",
       [&] { fs::create_symlink(dir_.path() / "nowhere" / "registry.ini", file()); },
       [](Registry& r) { r.writeString(kInternet, "Settings", "x"); },
       "Nie można zapisać pliku rejestru " + f +
           ": dowiązanie symboliczne wskazuje plik, którego nie ma."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Each case starts from an empty folder.
    fs::remove_all(dir_.path() / "config");
    fs::create_directories(folder());
    c.arrange();
    try {
      c.call(registry_);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // The folder cannot be made where a file stands.
  fs::remove_all(dir_.path() / "config");
  // A plain file named config stands where the folder's parent must be made.
  test::WriteFile(dir_.path() / "config", "");
  try {
    registry_.writeString(kInternet, "Settings", "x");
    ADD_FAILURE() << "written below a file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Nie można utworzyć folderu rejestru „" + folder().string() +
                                         "”: część ścieżki nie jest folderem.");
  }
}

// A registry file that is a link to a file elsewhere (a dotfiles folder) stays a link: writes go
// to its target, in one step.
TEST_F(RegistryFile, ALinkedFileIsWrittenThroughToItsTarget) {
  fs::create_directories(folder());
  const fs::path target = dir_.path() / "dotfiles" / "registry.ini";
  fs::create_directories(target.parent_path());
  test::WriteFile(target, "[" + kInternet + "]\nSettings=old\n");
  // The registry path is a link to a file in another folder.
  fs::create_symlink(target, file());

  registry_.writeString(kInternet, "Settings", "new");
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), "new");
  // Reading the target directly shows the new value went through the link.
  EXPECT_EQ(Registry(target.string()).readString(kInternet, "Settings"), "new");
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST_F(RegistryFile, AValueThatIsNoTextIsDamagedAndTheRestOfTheFileReads) {
  fs::create_directories(folder());
  test::WriteFile(file(), "[" + kInternet + "]\nSettings=not \xC5 UTF-8\nOther=fine\n");
  // Only the value with the stray byte is damaged; other names in the same group still read, and a
  // write replaces the bad value.
  EXPECT_THROW(registry_.readString(kInternet, "Settings"), RegistryDamaged);
  EXPECT_EQ(registry_.readString(kInternet, "Other"), "fine");
  registry_.writeString(kInternet, "Settings", "replaced");
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), "replaced");
}

TEST_F(RegistryFile, ADamagedFileIsSetAsideWholeAndNeverOverAnEarlierCopy) {
  fs::create_directories(folder());
  const std::string first = "first damage\n";
  const std::string second = "second damage\n";
  test::WriteFile(file(), first);
  // The file is renamed with ".damaged" appended and the new path returned, so the registry then
  // reads as empty.
  EXPECT_EQ(registry_.setAsideDamaged(), file().string() + ".damaged");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), std::nullopt);

  test::WriteFile(file(), second);
  // With ".damaged" already taken, the next copy gets ".damaged.2" and the earlier one is
  // untouched.
  EXPECT_EQ(registry_.setAsideDamaged(), file().string() + ".damaged.2");
  EXPECT_EQ(test::ReadFile(file().string() + ".damaged"), first);
  EXPECT_EQ(test::ReadFile(file().string() + ".damaged.2"), second);

  // A file that parses stays where it is.
  registry_.writeString(kInternet, "Settings", "new");
  // An empty string means nothing was set aside.
  EXPECT_EQ(registry_.setAsideDamaged(), "");
  EXPECT_EQ(registry_.readString(kInternet, "Settings"), "new");
}

TEST_F(RegistryFile, NamesTheFileCannotHoldAreRefused) {
  struct Case {
    // Keys with brackets, newlines or nothing in them, and names that are empty or hold '=',
    // brackets or a newline, or start with '#' or a space, are refused on write and read as
    // absent.
    std::string key, name;
  } cases[] = {{"", "Settings"},           {"Soft[ware", "Settings"}, {"Software]", "Settings"},
               {"Soft\nware", "Settings"}, {kInternet, ""},           {kInternet, "a=b"},
               {kInternet, "#Settings"},   {kInternet, " Settings"},  {kInternet, "Set\ntings"},
               {kInternet, "Set[1]"}};
  for (const auto& c : cases) {
    EXPECT_THROW(registry_.writeString(c.key, c.name, "x"), std::runtime_error)
        << c.key << "/" << c.name;
    EXPECT_EQ(registry_.readString(c.key, c.name), std::nullopt);
  }
  // A value with an embedded NUL or a byte that is not UTF-8 is refused as well. None of the
  // refused writes makes the file.
  EXPECT_THROW(registry_.writeString(kInternet, "Settings", std::string("a\0b", 3)),
               std::runtime_error);
  EXPECT_THROW(registry_.writeString(kInternet, "Settings", "\xC5"), std::runtime_error);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RegistryFile, CreateKeyMakesAnEmptyKeyOnce) {
  registry_.createKey("Software\\Veskor");
  EXPECT_TRUE(registry_.keyExists("Software\\Veskor"));
  EXPECT_FALSE(registry_.keyExists(kInternet));
  registry_.writeString("Software\\Veskor", "Name", "value");
  // Creating a key that already exists keeps its values.
  registry_.createKey("Software\\Veskor");
  EXPECT_EQ(registry_.readString("Software\\Veskor", "Name"), "value");
}

TEST_F(RegistryFile, WritersInOneProcessDoNotLoseEachOthersValues) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Four threads each write 15 names through their own object on the same file. All 60 surviving
    // shows that no write replaced the file with a copy that missed another thread's value.
    writers.emplace_back([this, t] {
      Registry own(file().string());
      for (int i = 0; i < 15; ++i)
        own.writeInteger(kInternet, "T" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& writer : writers) writer.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 15; ++i)
      EXPECT_EQ(registry_.readInteger(kInternet, "T" + std::to_string(t) + "_" + std::to_string(i)),
                i);
}

// Sets or clears an environment variable for one test.
class EnvironmentVariable {
 public:
  // The value at construction is saved, and the destructor puts it back or unsets the variable.
  // Only the name's pointer is kept, so the name must outlive the object; a string literal does.
  explicit EnvironmentVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentVariable() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }
  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void clear() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(RegistryLocation, TheEnvironmentNamesTheFileElseTheUsersConfigFolder) {
  EnvironmentVariable variable("QERLINUI_REGISTRY");
  test::TempDir dir;
  const std::string chosen = (dir.path() / "elsewhere.ini").string();
  variable.set(chosen);
  // A Registry built without a path takes it from QERLINUI_REGISTRY.
  Registry registry;
  EXPECT_EQ(registry.path(), chosen);
  registry.writeInteger(kSystemProxy, "ProxyEnable", 0);
  EXPECT_TRUE(fs::exists(chosen));

  // Without the variable, the file lies under GLib's user configuration folder.
  const std::string standard = std::string(g_get_user_config_dir()) + "/QerlinUI/registry.ini";
  variable.clear();
  EXPECT_EQ(Registry().path(), standard);
  // An empty variable counts as unset.
  variable.set("");
  EXPECT_EQ(Registry().path(), standard);
}

}  // namespace
}  // namespace qerlin::platform
