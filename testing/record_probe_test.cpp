// Runs the record_probe program as a user would, over real pipes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// exit_code stays -1 when the probe could not be started or did not exit normally.
struct ProbeRun {
  int exit_code = -1;
  std::string out;
};

// Returns a default ProbeRun if RECORD_PROBE is unset or a pipe cannot be made. Standard error is
// inherited, so usage text never reaches out.
ProbeRun run_probe(const std::vector<std::string>& args, const std::string& input) {
  const char* probe = std::getenv("RECORD_PROBE");
  if (!probe) return {};
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // After dup2 the child closes every original pipe end. Otherwise an open copy of out's write
    // end would keep the parent's read from ever seeing end of file.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv{const_cast<char*>(probe)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // _exit(127) is reached only if execv fails.
    execv(probe, argv.data());
    _exit(127);
  }
  // The parent drops the child's ends; keeping out[1] open would make the read loop below block
  // forever.
  close(in[0]);
  close(out[1]);
  // A probe that refuses its arguments exits without reading: a failed write, not a
  // signal that ends the test.
  std::signal(SIGPIPE, SIG_IGN);
  std::size_t off = 0;
  // write may accept only part of the buffer, so it loops. It stops on error, for example when the
  // probe has already exited after refusing its arguments.
  while (off < input.size()) {
    ssize_t n = write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  // Closing the write end gives the probe end of file; it reads all of its input before it
  // answers.
  close(in[1]);
  ProbeRun r;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A probe ended by a signal reports -1, which never equals an expected code.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct ProbeCase {
  std::vector<std::string> args;
  std::string input;
  int exit_code;
  std::string out;  // without the final newline
};

// Reads from text report line and column, reads through a value do not. A repeated key is refused
// from text, while through a value the last one wins (x becomes 2.0). Key names are case-sensitive
// ("X" leaves x missing). "[1,2,3,4,5]" from text stops after four elements and reports trailing
// characters at column 10, where the 5 stands. JsonValue output orders keys bytewise ("B" before
// "b") and prints 1e16 as 1e+16 and -0 as -0.0.
TEST(RecordProbe, ReadsAndWritesFoundationRecords) {
  ASSERT_NE(std::getenv("RECORD_PROBE"), nullptr) << "run under ctest";
  const ProbeCase cases[] = {
      {{"Bounds"}, R"({"x":1,"y":2,"width":3,"height":4})", 0, R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})"},
      {{"Bounds", "--write", "pretty"}, "[1,2,3,4]", 0,
       "{\n  \"x\": 1.0,\n  \"y\": 2.0,\n  \"width\": 3.0,\n  \"height\": 4.0\n}"},
      {{"Bounds"}, R"({"x":1,"y":2,"width":3})", 1, "missing field `height` at line 1 column 23"},
      {{"Bounds", "--from", "value"}, R"({"x":1,"y":2,"width":3})", 1, "missing field `height`"},
      {{"Bounds"}, "{}", 1, "missing field `x` at line 1 column 2"},
      {{"Bounds"}, R"({"x":null})", 1, "invalid type: null, expected f64 at line 1 column 9"},
      {{"Bounds", "--from", "value"}, R"({"y":"a","x":"b"})", 1, "invalid type: string \"b\", expected f64"},
      {{"Bounds", "--from", "value"}, R"({"x":1,"x":2,"y":0,"width":0,"height":0})", 0,
       R"({"x":2.0,"y":0.0,"width":0.0,"height":0.0})"},
      {{"Bounds"}, R"({"x":1,"x":2,"y":0,"width":0,"height":0})", 1, "duplicate field `x` at line 1 column 10"},
      {{"Bounds", "--from", "value"}, R"({"X":1,"y":0,"width":0,"height":0})", 1, "missing field `x`"},
      {{"Bounds", "--from", "value"}, "[1,2,3]", 1, "invalid length 3, expected struct Bounds with 4 elements"},
      {{"Bounds", "--from", "value"}, "[1,2,3,4,5]", 1, "invalid length 5, expected fewer elements in array"},
      {{"Bounds"}, "[1,2,3,4,5]", 1, "trailing characters at line 1 column 10"},
      {{"Bounds"}, R"("b")", 1, "invalid type: string \"b\", expected struct Bounds at line 1 column 3"},
      {{"Bounds", "--from", "value"}, "{", 1, "EOF while parsing an object at line 1 column 1"},
      {{"BridgeError", "--write", "display"}, R"(["PAYLOAD_TOO_LARGE",2000000,1048576])", 0,
       "payload too large: 2000000 bytes exceeds 1048576 byte cap"},
      {{"BridgeError", "--write", "debug"}, R"({"message":"m","code":"PAGE_READ_FAILED"})", 0,
       "PageReadFailed { message: \"m\" }"},
      {{"BridgeError", "--write", "pretty"}, R"({"message":"m","code":"PAGE_READ_FAILED"})", 0,
       "{\n  \"code\": \"PAGE_READ_FAILED\",\n  \"message\": \"m\"\n}"},
      {{"BridgeError", "--from", "value"}, R"({"code":"INTERNAL_ERROR","message":null})", 1,
       "invalid type: null, expected a string"},
      {{"JsonValue"}, "", 1, "EOF while parsing a value at line 1 column 0"},
      {{"JsonValue"}, "{} x", 1, "trailing characters at line 1 column 4"},
      {{"JsonValue"}, R"({"b":1,"B":2,"a":[1e16,1e-6,-0,0.00001]})", 0, R"({"B":2,"a":[1e+16,1e-6,-0.0,0.00001],"b":1})"},
      {{"JsonValue", "--write", "pretty"}, R"({"a":[]})", 0, "{\n  \"a\": []\n}"},
  };
  for (const auto& c : cases) {
    ProbeRun r = run_probe(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
    // Each expected text gets a newline because main writes one after the output.
    EXPECT_EQ(r.out, c.out + "\n") << c.input;
  }
}

// Cut or damaged text is refused with its syntax error, on every reader.
TEST(RecordProbe, RefusesDamagedText) {
  ASSERT_NE(std::getenv("RECORD_PROBE"), nullptr) << "run under ctest";
  // The length-taking string constructor keeps the trailing NUL, which a plain literal would drop.
  // Each error's column is where that NUL sits, such as column 4 in "[1,\0".
  const ProbeCase cases[] = {
      {{"JsonValue"}, std::string("[1,\0", 4), 1, "expected value at line 1 column 4"},
      {{"JsonValue"}, std::string("[\0", 2), 1, "expected value at line 1 column 2"},
      {{"JsonValue"}, std::string("{\0", 2), 1, "key must be a string at line 1 column 2"},
      {{"BridgeError"}, std::string("[\0", 2), 1, "expected value at line 1 column 2"},
      {{"BridgeError", "--from", "value"}, std::string("{\0", 2), 1, "key must be a string at line 1 column 2"},
      {{"Bounds"}, std::string("[1,2,\0", 6), 1, "expected value at line 1 column 6"},
      {{"JsonValue"}, R"("\u12G4")", 1, "invalid escape at line 1 column 6"},
      {{"JsonValue"}, R"("\u1,ae")", 1, "invalid escape at line 1 column 5"},
      {{"Bounds"}, R"({"x":1,"y":2,"width":3,"height":4,"z":"\ud800"})", 1,
       "unexpected end of hex escape at line 1 column 46"},
      {{"Bounds", "--from", "value"}, R"({"x":1,"y":2,"width":3,"height":4,"z":"\ud800"})", 1,
       "unexpected end of hex escape at line 1 column 46"},
      {{"Bounds"}, R"({"x":1,"y":2,"width":3,"height":4,"z":1e400})", 1, "number out of range at line 1 column 43"},
  };
  for (const auto& c : cases) {
    ProbeRun r = run_probe(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
    EXPECT_EQ(r.out, c.out + "\n") << c.input;
  }
}

TEST(RecordProbe, UsageErrorsAndTheTypeList) {
  // Every usage error exits 2; what they print goes to standard error and is not checked here.
  EXPECT_EQ(run_probe({}, "").exit_code, 2);
  EXPECT_EQ(run_probe({"NoSuchType"}, "{}").exit_code, 2);
  EXPECT_EQ(run_probe({"Bounds", "--from", "yaml"}, "{}").exit_code, 2);
  // Bounds has no display form, so the probe's outcome code 2 is turned into a usage error.
  EXPECT_EQ(run_probe({"Bounds", "--write", "display"}, "[1,2,3,4]").exit_code, 2);
  // --help, wherever it stands, prints the usage to standard output and succeeds.
  const std::vector<std::string> helps[] = {{"--help"}, {"Bounds", "--help"}, {"--help", "x", "--from"}};
  for (const auto& args : helps) {
    ProbeRun help = run_probe(args, "");
    EXPECT_EQ(help.exit_code, 0) << args.size();
    EXPECT_TRUE(help.out.starts_with(
        "usage: record_probe TYPE [--from text|value] [--write compact|pretty|display|debug]\n"))
        << help.out;
    EXPECT_NE(help.out.find("\n       record_probe --list\n"), std::string::npos) << help.out;
  }
  ProbeRun list = run_probe({"--list"}, "");
  EXPECT_EQ(list.exit_code, 0);
  // Only the presence of each name is checked, not the order or the full list.
  for (const char* name : {"Bounds\n", "BridgeError\n", "JsonValue\n"})
    EXPECT_NE(list.out.find(name), std::string::npos) << name;
}

}  // namespace
