// The note and topic shortcuts as a user runs them, against the scripted service and a
// storage service for attachments: the tool arguments, the checks in their order, the
// whole records that edits send back, and what they print.

#include <gtest/gtest.h>

#include "kelm-cli/test_service.hpp"

namespace kelm::shortcuts {
namespace {

using kelm::testing::ScriptedService;
using kelm::testing::ServiceTest;
using kelm::testing::TableText;
using tarmel::json::JsonValue;

// ServiceTest plus helpers that script the REST tool and read back what the program sent, leaving
// out the upload-token traffic that attachments cause.
class WriteShortcuts : public ServiceTest {
 protected:
  // call_kelm_api: an upload token for /v2/uploads; every other request answers `rest`
  // for its method and path (a payload's JSON text).
  void Rest(std::function<std::string(const std::string& method, const std::string& path)> rest) {
    // This replaces the call_kelm_api answer that ServiceTest set up. It still answers /v2/uploads
    // with a token and storage host, so attachments keep working.
    service.On("call_kelm_api", [rest](const JsonValue& args) {
      const std::string method(args.find("method")->as_string());
      const std::string path(args.find("path")->as_string());
      if (path == "/v2/uploads")
        return ScriptedService::Structured(ScriptedService::Json(
            R"({"resp_data":{"upload_token":"tok","upload_zone":{"domains":["up-z2.qiniup.com"]}}})"));
      return ScriptedService::Structured(ScriptedService::Json(rest(method, path)));
    });
  }
  // The calls of the tool, leaving out upload-token requests.
  std::vector<std::string> Sent(const std::string& tool) {
    std::vector<std::string> out;
    // Matching the compact argument text means any call whose path is exactly /v2/uploads counts
    // as a token request and is dropped.
    for (const auto& c : service.CallsOf(tool))
      if (c.Args().find("\"path\":\"/v2/uploads\"") == std::string::npos) out.push_back(c.Args());
    return out;
  }
  // For example, 5 call_kelm_api calls of which Sent keeps 3 means 2 token requests.
  std::size_t TokenRequests() { return service.CallsOf("call_kelm_api").size() - Sent("call_kelm_api").size(); }
  kelm::testing::RunResult Fresh(const std::vector<std::string>& args) {
    // Only the recorded tool calls are cleared, so Sent and TokenRequests see just this run. The
    // storage server's request count keeps growing across runs.
    service.ClearCalls();
    return Run(args);
  }
};

// The payload every write tool answers in these tests. kOKPrinted is how the program prints it:
// keys sorted, two-space indent.
const char* kOK = R"({"succeeded":true,"id":7})";
const char* kOKPrinted = "{\n  \"id\": 7,\n  \"succeeded\": true\n}\n";

TEST_F(WriteShortcuts, NoteCreateUploadsImagesFirst) {
  service.Returns("create_note", kOK);
  const std::string a = File("a.jpg"), b = File("b.png", "more data"), c = File("c.pdf");
  // Plain and --json runs must print the same confirmation and payload.
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> args{"note", "+create", "--text", "灵感记录", "--files", a + ", " + b};
    if (*json) args.push_back(json);
    auto r = Fresh(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("✓ Note created\n") + kOKPrinted);
    // The ids go in the order the uploads finished, as the progress lines show.
    const bool a_first = r.err.find("↑ [1/2] a.jpg uploaded (image)\n") != std::string::npos;
    EXPECT_EQ(r.err, a_first ? "↑ [1/2] a.jpg uploaded (image)\n↑ [2/2] b.png uploaded (image)\n"
                             : "↑ [1/2] b.png uploaded (image)\n↑ [2/2] a.jpg uploaded (image)\n");
    EXPECT_EQ(Sent("create_note"), std::vector<std::string>{a_first
                                                               ? R"({"image_ids":["img-a.jpg","img-b.png"],"text":"灵感记录"})"
                                                               : R"({"image_ids":["img-b.png","img-a.jpg"],"text":"灵感记录"})"});
    // One upload-token request per attached file.
    EXPECT_EQ(TokenRequests(), 2u);
  }
  auto r = Fresh({"note", "+create", "--text", "t"});
  // With no --files, image_ids is left out entirely rather than sent empty.
  EXPECT_EQ(Sent("create_note"), std::vector<std::string>{R"({"text":"t"})"});

  struct Case {
    std::string files;
    std::string err;
  };
  for (const Case& c :
       {Case{a + "," + c, "error: upload: 笔记不支持文件附件，仅支持图片 (.jpg, .jpeg, .png, .gif, .bmp, .webp, .heic): " + c + "\n"},
        Case{a + ",", "error: upload: file not found: \n"},
        Case{dir / "missing.png", "error: upload: file not found: " + (dir / "missing.png") + "\n"}}) {
    r = Fresh({"note", "+create", "--text", "t", "--files", c.files});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, 5);
    EXPECT_TRUE(service.Calls().empty());  // nothing uploaded, no note made
    // The 4 requests are the two uploads from each of the two runs above. None of these failures
    // adds another.
    EXPECT_EQ(storage->request_count(), 4u);
  }
  // A missing required flag exits with 2, whereas checks made while running exit with 5.
  r = Fresh({"note", "+create", "--files", a});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--text is required"), std::string::npos);
}

TEST_F(WriteShortcuts, NoteListAndDetail) {
  // The 70-character text is cut to 60 plus an ellipsis. A null text and a missing create_time
  // give empty cells, and the numeric note id prints as its digits.
  service.Returns("get_user_notes", std::string(R"({"notes":[{"note_id":158148418242,"text":")") +
                                        std::string(70, 'n') + R"(","create_time":"2024-05-01"},{"note_id":"2","text":null}]})");
  auto r = Fresh({"note", "+list"});
  // user_id is the logged-in account and limit is the default of 20.
  EXPECT_EQ(Sent("get_user_notes"), std::vector<std::string>{R"({"limit":20,"user_id":"42"})"});
  EXPECT_EQ(r.out, TableText({"NOTE ID", "CONTENT", "CREATED AT"},
                             {{"158148418242", std::string(60, 'n') + "…", "2024-05-01"}, {"2", "", ""}}));
  r = Fresh({"note", "+list", "--limit", "30", "--end-time", "e", "--json"});
  EXPECT_EQ(Sent("get_user_notes"), std::vector<std::string>{R"({"end_time":"e","limit":30,"user_id":"42"})"});
  // --json prints the whole payload with sorted keys, so create_time comes first.
  EXPECT_EQ(r.out.rfind("{\n  \"notes\": [\n    {\n      \"create_time\"", 0), 0u) << r.out;

  // The note sits under result.body.resp_data. Detail prints only the note object in both modes,
  // and any other path answers an unsuccessful body.
  Rest([](const std::string&, const std::string& path) {
    if (path == "/v2/notes/158148418242")
      return std::string(R"({"result":{"body":{"succeeded":true,"resp_data":{"note":{"note_id":158148418242,"text":"<hi>"}}}}})");
    return std::string(R"({"result":{"body":{"succeeded":false}}})");
  });
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> args{"note", "+detail", "--note-id", "158148418242"};
    if (*json) args.push_back(json);
    r = Fresh(args);
    EXPECT_EQ(r.out, "{\n  \"note_id\": 158148418242,\n  \"text\": \"<hi>\"\n}\n");
    EXPECT_EQ(Sent("call_kelm_api"), std::vector<std::string>{R"({"method":"GET","path":"/v2/notes/158148418242"})"});
  }
  // An id is one path segment, whatever it holds.
  r = Fresh({"note", "+detail", "--note-id", "1/../../groups/5/topics/9"});
  EXPECT_EQ(Sent("call_kelm_api"),
            std::vector<std::string>{R"({"method":"GET","path":"/v2/notes/1%2F..%2F..%2Fgroups%2F5%2Ftopics%2F9"})"});
  // The encoded path matches nothing, so the unsuccessful answer is printed whole.
  EXPECT_EQ(r.out, "{\n  \"result\": {\n    \"body\": {\n      \"succeeded\": false\n    }\n  }\n}\n");
}

TEST_F(WriteShortcuts, NoteEditSendsTheWholeNote) {
  std::string current;
  Rest([&](const std::string& method, const std::string&) { return method == "GET" ? current : std::string(kOK); });
  // The numeric image id must come through as exactly these digits. The entry without image_id and
  // the non-object entry are dropped, as the first case's image_ids shows.
  const std::string with_images =
      R"({"result":{"body":{"succeeded":true,"resp_data":{"note":{"note_id":1,"text":"old","images":[{"image_id":9007199254740991},{"image_id":"i-2"},{"x":1},"junk"]}}}}})";
  const std::string n = File("n.png");
  struct Case {
    std::string note;
    std::vector<std::string> flags;
    std::string put;  // the req_data sent, or empty when nothing is written
    std::string err;
  };
  // The current note is found at three nesting depths. --text keeps the existing images,
  // --clear-files sends an empty list, and --files replaces the list. A note with no images key
  // sends no image_ids at all.
  const Case cases[] = {
      {with_images, {"--text", "new"}, R"({"image_ids":["9007199254740991","i-2"],"text":"new"})", ""},
      {with_images, {"--clear-files"}, R"({"image_ids":[],"text":"old"})", ""},
      {with_images, {"--files", n}, R"({"image_ids":["img-n.png"],"text":"old"})", ""},
      {R"({"note":{"text":"plain"}})", {"--text", "new"}, R"({"text":"new"})", ""},
      {R"({"resp_data":{"note":{"text":"plain","images":[]}}})", {"--clear-files"}, R"({"image_ids":[],"text":"plain"})", ""},
      {R"({"note":{"text":""}})", {"--files", n}, "", "error: 笔记文本不能为空\n"},
      {R"({"nothing":1})", {"--clear-files"}, "", "error: 笔记文本不能为空\n"},
      {with_images, {"--clear-files", "--files", n}, "", "error: --clear-files 和 --files 不能同时使用\n"},
      {with_images, {}, "", "error: 请提供 --text、--files 或 --clear-files\n"},
  };
  for (const auto& c : cases) {
    current = c.note;
    std::vector<std::string> args{"note", "+edit", "--note-id", "158148418242"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Fresh(args);
    const auto sent = Sent("call_kelm_api");
    if (c.err.empty()) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, std::string("✓ Note updated\n") + kOKPrinted);
      // A successful edit is exactly one GET of the note and then one PUT of the whole note to the
      // same path, with req_data inside body.
      ASSERT_EQ(sent.size(), 2u) << c.put;
      EXPECT_EQ(sent[0], R"({"method":"GET","path":"/v2/notes/158148418242"})");
      EXPECT_EQ(sent[1], R"({"body":{"req_data":)" + c.put + R"(},"method":"PUT","path":"/v2/notes/158148418242"})");
    } else {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.code, 5);
      EXPECT_EQ(TokenRequests(), 0u) << c.err;  // checked before anything is uploaded
      // A failed edit may still have fetched the note, but it never writes it.
      for (const auto& s : sent) EXPECT_EQ(s.find("PUT"), std::string::npos) << s;
    }
  }
}

TEST_F(WriteShortcuts, NoteDelete) {
  Rest([](const std::string&, const std::string&) { return std::string(kOK); });
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> args{"note", "+delete", "--note-id", "158148418242"};
    if (*json) args.push_back(json);
    auto r = Fresh(args);
    // Delete prints only the confirmation line, even with --json.
    EXPECT_EQ(r.out, "✓ Note deleted\n");
    EXPECT_EQ(Sent("call_kelm_api"), std::vector<std::string>{R"({"method":"DELETE","path":"/v2/notes/158148418242"})"});
  }
  // Returns replaces the scripted REST handler, so every call now answers a tool error. It is
  // printed under the "delete note" prefix and exits with 5.
  service.Returns("call_kelm_api", R"({"error":"not yours"})");
  auto r = Fresh({"note", "+delete", "--note-id", "1"});
  EXPECT_EQ(r.err, "error: delete note: MCP tool error: not yours\n");
  EXPECT_EQ(r.code, 5);
}

TEST_F(WriteShortcuts, TopicSearchAndDetail) {
  service.Returns("search_topics", R"({"topics_brief":[{"topic_id":9007199254740991,"type":"talk","digest":"周报"}]})");
  auto r = Fresh({"topic", "+search", "--group-id", "12345", "--query", "weekly report"});
  EXPECT_EQ(Sent("search_topics"), std::vector<std::string>{R"({"group_id":"12345","query":"weekly report"})"});
  // With no title, the digest fills TITLE / DIGEST, and the large topic id keeps all its digits.
  EXPECT_EQ(r.out, TableText({"TOPIC ID", "TYPE", "TITLE / DIGEST", "CREATED AT"}, {{"9007199254740991", "talk", "周报", ""}}));
  r = Fresh({"topic", "+search", "--group-id", "1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("--query is required"), std::string::npos);
  r = Fresh({"topic", "+search", "--query", "q"});
  EXPECT_NE(r.err.find("--group-id is required"), std::string::npos);  // declaration order

  service.Returns("get_topic_info", R"({"topic":{"topic_id":5,"title":"<t>"}})");
  for (const char* json : {"", "--json"}) {
    std::vector<std::string> args{"topic", "+detail", "--topic-id", "5"};
    if (*json) args.push_back(json);
    r = Fresh(args);
    // Unlike note detail, topic detail prints the whole payload in both modes. The id is sent as
    // the string "5".
    EXPECT_EQ(r.out, "{\n  \"topic\": {\n    \"title\": \"<t>\",\n    \"topic_id\": 5\n  }\n}\n");
    EXPECT_EQ(Sent("get_topic_info"), std::vector<std::string>{R"({"topic_id":"5"})"});
  }
}

TEST_F(WriteShortcuts, TopicCreateReplyAnswer) {
  for (const char* tool : {"create_topic", "create_topic_comment", "create_topic_answer"}) service.Returns(tool, kOK);
  const std::string png = File("p.png"), pdf = File("r.pdf"), heic = File("p.heic");
  struct Case {
    std::vector<std::string> args;
    const char* tool;
    std::string sent;  // or the error printed
    const char* line;
  };
  // --text wins over --content, and title defaults to empty. A reply takes one attachment of
  // either kind, and --reply-to becomes replied_comment_id. An answer takes one image only, and
  // .heic counts as an image. For error cases the sent field holds the printed error.
  const Case cases[] = {
      {{"topic", "+create", "--group-id", "1", "--text", "Hello everyone!"}, "create_topic",
       R"({"content":"Hello everyone!","group_id":"1","title":""})", "✓ Topic created"},
      {{"topic", "+create", "--group-id", "1", "--content", "old flag", "--title", "T"}, "create_topic",
       R"({"content":"old flag","group_id":"1","title":"T"})", "✓ Topic created"},
      {{"topic", "+create", "--group-id", "1", "--text", "wins", "--content", "loses"}, "create_topic",
       R"({"content":"wins","group_id":"1","title":""})", "✓ Topic created"},
      {{"topic", "+create", "--group-id", "1", "--files", pdf}, "create_topic",
       R"({"content":"","file_ids":["file-r.pdf"],"group_id":"1","title":""})", "✓ Topic created"},
      {{"topic", "+create", "--group-id", "1"}, "create_topic", "error: 主题内容不能为空，请提供 --text 或 --files\n", nullptr},
      {{"topic", "+reply", "--topic-id", "5", "--text", "Agreed!", "--reply-to", "11111"}, "create_topic_comment",
       R"({"replied_comment_id":"11111","text":"Agreed!","topic_id":"5"})", "✓ Comment posted"},
      {{"topic", "+reply", "--topic-id", "5", "--text", "see", "--files", pdf}, "create_topic_comment",
       R"({"file_ids":["file-r.pdf"],"text":"see","topic_id":"5"})", "✓ Comment posted"},
      {{"topic", "+reply", "--topic-id", "5", "--files", png}, "create_topic_comment",
       R"({"image_ids":["img-p.png"],"text":"","topic_id":"5"})", "✓ Comment posted"},
      {{"topic", "+reply", "--topic-id", "5"}, "create_topic_comment", "error: 评论内容不能为空，请提供 --text 或 --files\n",
       nullptr},
      {{"topic", "+reply", "--topic-id", "5", "--text", "x", "--files", png + "," + pdf}, "create_topic_comment",
       "error: 评论仅支持上传 1 个文件\n", nullptr},
      {{"topic", "+answer", "--topic-id", "5", "--text", "The answer is 42."}, "create_topic_answer",
       R"({"text":"The answer is 42.","topic_id":"5"})", "✓ Answer posted"},
      {{"topic", "+answer", "--topic-id", "5", "--files", heic}, "create_topic_answer",
       R"({"image_ids":["img-p.heic"],"text":"","topic_id":"5"})", "✓ Answer posted"},
      {{"topic", "+answer", "--topic-id", "5", "--files", pdf}, "create_topic_answer",
       "error: 回答仅支持上传图片，不支持文件: " + pdf + "\n", nullptr},
      {{"topic", "+answer", "--topic-id", "5", "--text", "x", "--files", png + "," + heic}, "create_topic_answer",
       "error: 回答仅支持上传 1 张图片\n", nullptr},
      {{"topic", "+answer", "--topic-id", "5"}, "create_topic_answer", "error: 回答内容不能为空，请提供 --text 或 --files\n",
       nullptr},
  };
  for (const auto& c : cases) {
    auto r = Fresh(c.args);
    if (c.line != nullptr) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, std::string(c.line) + "\n" + kOKPrinted);
      EXPECT_EQ(Sent(c.tool), std::vector<std::string>{c.sent});
    } else {
      EXPECT_EQ(r.err, c.sent);
      EXPECT_EQ(r.code, 5);
      // Every content and attachment check happens before any upload or tool call.
      EXPECT_TRUE(service.Calls().empty()) << c.sent;
    }
  }
  // Images and other files together, each kind under its own key.
  auto r = Fresh({"topic", "+create", "--group-id", "1", "--text", "请看附件", "--files", png + "," + pdf, "--json"});
  EXPECT_EQ(Sent("create_topic"),
            std::vector<std::string>{R"({"content":"请看附件","file_ids":["file-r.pdf"],"group_id":"1","image_ids":["img-p.png"],"title":""})"});
  EXPECT_EQ(r.out, std::string("✓ Topic created\n") + kOKPrinted);
  EXPECT_NE(r.err.find("r.pdf uploaded (file)\n"), std::string::npos);
}

TEST_F(WriteShortcuts, TopicEditSendsTheWholeTopic) {
  std::string current;
  // The current topic comes from get_topic_info, so call_kelm_api here carries only the PUT and
  // the upload-token requests.
  service.On("get_topic_info", [&](const JsonValue&) { return ScriptedService::Structured(ScriptedService::Json(current)); });
  Rest([](const std::string&, const std::string&) { return std::string(kOK); });
  // The numeric group id becomes the path segment 12345, and type q&a is kept. content is
  // preferred over text when --text is absent. Ids become strings, and the file entry without
  // file_id is dropped.
  const std::string full =
      R"({"resp_data":{"topic":{"group":{"group_id":12345},"type":"q&a","content":"old content","text":"old text",)"
      R"("images":[{"image_id":1}],"files":[{"file_id":"f1"},{"name":"x"}]}}})";
  const std::string n = File("n.png");
  struct Case {
    std::string topic;
    std::vector<std::string> flags;
    std::string put;  // path and req_data, or the error printed
    bool ok;
  };
  const Case cases[] = {
      {full, {"--text", "新内容"},
       R"("/v2/groups/12345/topics/456" {"file_ids":["f1"],"image_ids":["1"],"mentioned_user_ids":[],"text":"新内容","type":"q&a"})", true},
      {full, {"--clear-files"},
       R"("/v2/groups/12345/topics/456" {"file_ids":[],"image_ids":[],"mentioned_user_ids":[],"text":"old content","type":"q&a"})", true},
      {full, {"--files", n},
       R"("/v2/groups/12345/topics/456" {"file_ids":[],"image_ids":["img-n.png"],"mentioned_user_ids":[],"text":"old content","type":"q&a"})", true},
      {R"({"topic":{"group":{"group_id":"g/1"},"text":"t","content":""}})", {"--clear-files"},
       R"("/v2/groups/g%2F1/topics/456" {"file_ids":[],"image_ids":[],"mentioned_user_ids":[],"text":"t","type":"talk"})", true},
      {R"({"topic":{"text":"t"}})", {"--text", "x"}, "error: 无法从主题信息中获取 group_id\n", false},
      {R"({"topic":{"group":{"group_id":null}}})", {"--text", "x"}, "error: 无法从主题信息中获取 group_id\n", false},
      {full, {"--files", n, "--clear-files"}, "error: --clear-files 和 --files 不能同时使用\n", false},
      {full, {}, "error: 请提供 --text、--files 或 --clear-files\n", false},
  };
  for (const auto& c : cases) {
    current = c.topic;
    std::vector<std::string> args{"topic", "+edit", "--topic-id", "456"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Fresh(args);
    if (c.ok) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, std::string("✓ Topic updated\n") + kOKPrinted);
      EXPECT_EQ(Sent("get_topic_info"), std::vector<std::string>{R"({"topic_id":"456"})"});
      const auto sent = Sent("call_kelm_api");
      ASSERT_EQ(sent.size(), 1u);
      // Each expected value is the quoted path, a space, then req_data. The first space splits
      // them, since the paths hold none.
      const std::size_t space = c.put.find(' ');
      EXPECT_EQ(sent[0], R"({"body":{"req_data":)" + c.put.substr(space + 1) + R"(},"method":"PUT","path":)" +
                             c.put.substr(0, space) + "}");
    } else {
      EXPECT_EQ(r.err, c.put);
      EXPECT_EQ(r.code, 5);
      // Failures neither write the topic nor request an upload token.
      EXPECT_TRUE(Sent("call_kelm_api").empty());
      EXPECT_EQ(TokenRequests(), 0u);
    }
  }
}

}  // namespace
}  // namespace kelm::shortcuts
