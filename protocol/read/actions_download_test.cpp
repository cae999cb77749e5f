/*
 * Checks how the media records read and write through their JSON descriptions. It covers object
 * and array forms, key order, null, missing and unknown keys, short and long arrays, and the
 * pretty manifests. Each case compares the string that via_value returns with the expected text.
 * That string is compact JSON when reading succeeds and an "error: " message when it fails, so one
 * comparison covers both outcomes.
 */
#include "protocol/read/actions_download.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarmel::protocol::read {
namespace {

using tarmel::testing::via_value;

using Case = tarmel::testing::TextCase;

TEST(MediaRequests, ReadAndWriteTheirKeys) {
  // Writing follows the description's key order, whatever the input order: the fourth case lists
  // its keys backwards and comes out with url first. A null optional reads as unset and is
  // dropped. An empty list stays set and is written as [].
  const Case downloads[] = {
      {R"({"url":"u"})", R"({"url":"u"})"},
      {R"({"url":"u","formats":null})", R"({"url":"u"})"},
      {R"({"url":"u","formats":[]})", R"({"url":"u","formats":[]})"},
      {R"({"max":1,"maxSize":2,"minSize":3,"maxHeight":4,"minHeight":5,"maxWidth":6,"minWidth":7,)"
       R"("formats":["png","webp"],"timeoutMs":8,"includeBackgrounds":true,"reuseTab":false,"screens":9,)"
       R"("outputDir":"/tmp/x","url":"u"})",
       R"({"url":"u","outputDir":"/tmp/x","screens":9,"reuseTab":false,"includeBackgrounds":true,"timeoutMs":8,)"
       R"("formats":["png","webp"],"minWidth":7,"maxWidth":6,"minHeight":5,"maxHeight":4,"minSize":3,)"
       R"("maxSize":2,"max":1})"},
      {"{}", "error: missing field `url`"},
      {R"({"url":"u","minWidth":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"url":"u","maxSize":2.5})", "error: invalid type: floating point `2.5`, expected u64"},
      {R"({"url":"u","formats":[null]})", "error: invalid type: null, expected a string"},
      {R"({"url":"u","formats":"png"})", R"(error: invalid type: string "png", expected a sequence)"},
      {R"(["u",null,null,null,null,null,null,null,null,null,null,null,null,null])", R"({"url":"u"})"},
      {R"(["u",null,null,null,null,null,null,null,null,null,null,null,null])",
       "error: invalid length 13, expected struct DownloadImagesRequest with 14 elements"},
      {R"(["u"])", "error: invalid length 1, expected struct DownloadImagesRequest with 14 elements"},
  };
  // This record's array form has no key that may be left out, so it needs all 14 positions. The
  // string url plus thirteen nulls reads as just url, while thirteen elements fail with invalid
  // length 13.
  for (const auto& c : downloads) EXPECT_EQ(via_value<DownloadImagesRequest>(c.input), c.expected) << c.input;

  // Every capture key is optional, so {} reads and writes as {}, and format takes any string, even
  // "anything". In an array only operation may be left out. That is why seven elements read, but
  // six fail at position 6, where timeoutMs must be. The eighth element ["o"] is itself read in
  // array form and written back as {"operationId":"o"}.
  const Case captures[] = {
      {"{}", "{}"},
      {R"({"fullPage":true})", R"({"fullPage":true})"},
      {R"({"format":"anything","sessionId":"s","operation":{}})",
       R"({"sessionId":"s","format":"anything","operation":{}})"},
      {R"(["u","s",false,"png",true,3,4])",
       R"({"url":"u","sessionId":"s","fullPage":false,"format":"png","reuseTab":true,"maxScreens":3,"timeoutMs":4})"},
      {R"([null,null,null,null,null,null,null,["o"]])", R"({"operation":{"operationId":"o"}})"},
      {R"([null,null,null,null,null,null])",
       "error: invalid length 6, expected struct CaptureScreenshotRequest with 8 elements"},
      {R"([null,null,null,null,null,null,null,null,null])",
       "error: invalid length 9, expected fewer elements in array"},
      {"true", "error: invalid type: boolean `true`, expected struct CaptureScreenshotRequest"},
  };
  // Nine elements exceed the eight keys and fail with "fewer elements"; a bare boolean fails
  // before any key is looked at.
  for (const auto& c : captures) EXPECT_EQ(via_value<CaptureScreenshotRequest>(c.input), c.expected) << c.input;
}

// Where a short array form fails: at the first key that is neither defaulted nor
// allowed to be left out, which may lie beyond the array's end.
TEST(MediaRecords, ShortArraysFailAtTheFirstKeyThatMustBeThere) {
  const std::string image_text = "struct DownloadedImage with 13 elements";
  // Builds an n-element array whose first three entries are "x" for url, sourceUrl and filename
  // and whose rest are null, so only the length varies from call to call.
  auto image_error = [](int n) {
    std::string a = "[";
    for (int i = 0; i < n; ++i) a += i == 0 ? "\"x\"" : i < 3 ? ",\"x\"" : ",null";
    return via_value<DownloadedImage>(a + "]");
  };
  EXPECT_EQ(image_error(0), "error: invalid length 0, expected " + image_text);
  EXPECT_EQ(image_error(6), "error: invalid length 6, expected " + image_text);
  // Seven elements fill the array up to contentType. Format, sourceExtension and sourceSuffix may
  // be left out, so the check moves on to alt, which must be there. The message reports 10, the
  // position where reading failed, not the array's length of 7.
  EXPECT_EQ(image_error(7), "error: invalid length 10, expected " + image_text);
  EXPECT_EQ(image_error(10), "error: invalid length 10, expected " + image_text);
  // With eleven elements, sourceType is skipped the same way, and dataBase64, a plain optional
  // with no flag, is the key that must be there, hence 12.
  EXPECT_EQ(image_error(11), "error: invalid length 12, expected " + image_text);
  EXPECT_EQ(image_error(12), "error: invalid length 12, expected " + image_text);
  // Thirteen elements read. Written back, the unset null_when_unset keys appear as null, while the
  // unset format, sourceExtension, sourceSuffix, sourceType and dataBase64 are left out.
  EXPECT_EQ(image_error(13), R"({"url":"x","sourceUrl":"x","filename":"x","size":null,"width":null,"height":null,)"
                             R"("contentType":null,"alt":null})");
  EXPECT_EQ(image_error(14), "error: invalid length 14, expected fewer elements in array");

  const std::string shot_text = "struct CapturedScreenshot with 8 elements";
  // Here url itself may be left out, so even [] gets past position 0 and fails at filename,
  // reporting 1. Likewise five elements skip size and fail at evidence, position 6.
  const Case shots[] = {
      {"[]", "error: invalid length 1, expected "},
      {R"([null])", "error: invalid length 1, expected "},
      {R"([null,"f",1,2])", "error: invalid length 4, expected "},
      {R"([null,"f",1,2,"png"])", "error: invalid length 6, expected "},
      {R"([null,"f",1,2,"png",null])", "error: invalid length 6, expected "},
      {R"([null,"f",1,2,"png",null,[[0,0,1,1],[0,0,1,1],0]])", "error: invalid length 7, expected "},
  };
  for (const auto& c : shots)
    EXPECT_EQ(via_value<CapturedScreenshot>(c.input), std::string(c.expected) + shot_text) << c.input;

  EXPECT_EQ(via_value<DownloadImagesPage>("[]"),
            "error: invalid length 0, expected struct DownloadImagesPage with 2 elements");
  EXPECT_EQ(via_value<DownloadImagesPage>(R"(["u"])"),
            "error: invalid length 1, expected struct DownloadImagesPage with 2 elements");
  // The page inside the outer array is read from its own array form, ["u","t"].
  EXPECT_EQ(via_value<DownloadImagesResponse>(R"([["u","t"]])"),
            "error: invalid length 1, expected struct DownloadImagesResponse with 3 elements");
  EXPECT_EQ(via_value<CaptureScreenshotEvidence>(R"([[0,0,1,1],[0,0,1,1]])"),
            "error: invalid length 2, expected struct CaptureScreenshotEvidence with 3 elements");
  EXPECT_EQ(via_value<CaptureScreenshotResponse>(R"(["s",["u","t"],"viewport","png"])"),
            "error: invalid length 4, expected struct CaptureScreenshotResponse with 6 elements");
  // A defaulted key may be left off the end: two elements read with warnings empty, and warnings
  // is written as [] even though it was never sent.
  EXPECT_EQ(via_value<DownloadImagesResponse>(R"([["u","t"],[]])"),
            R"({"page":{"url":"u","title":"t"},"images":[],"warnings":[]})");
  EXPECT_EQ(via_value<DownloadImagesResponse>(R"([["u","t"],[],[],1])"),
            "error: invalid length 4, expected fewer elements in array");
  EXPECT_EQ(via_value<CaptureScreenshotResponse>(R"(["s",["u","t"],"viewport","png",[]])"),
            R"({"sessionId":"s","page":{"url":"u","title":"t"},"mode":"viewport","format":"png","screenshots":[],)"
            R"("warnings":[]})");
}

// When several required keys are missing, the error names the first in declaration order. For
// CapturedScreenshot, url may be left out and filename is present, so width is named ahead of the
// also missing evidence.
TEST(MediaRecords, MissingRequiredKeysInDeclarationOrder) {
  EXPECT_EQ(via_value<DownloadedImage>(R"({"url":"u"})"), "error: missing field `sourceUrl`");
  EXPECT_EQ(via_value<CapturedScreenshot>(R"({"filename":"f","height":1,"format":"png"})"),
            "error: missing field `width`");
  EXPECT_EQ(via_value<CaptureScreenshotEvidence>(R"({"bounds":[0,0,1,1],"scrollRound":0})"),
            "error: missing field `viewport`");
  EXPECT_EQ(via_value<CaptureScreenshotResponse>(R"({"page":{"url":"u","title":"t"}})"),
            "error: missing field `sessionId`");
  EXPECT_EQ(via_value<DownloadImagesResponse>(R"({"images":[]})"), "error: missing field `page`");
  // A defaulted list may be absent but not null, unlike a plain optional such as formats, where
  // null reads as unset.
  EXPECT_EQ(via_value<DownloadImagesResponse>(R"({"page":{"url":"u","title":"t"},"images":[],"warnings":null})"),
            "error: invalid type: null, expected a sequence");
  // A failing image fails the whole response with its own message.
  EXPECT_EQ(via_value<DownloadImagesResponse>(
                R"({"page":{"url":"u","title":"t"},"images":[{"url":"a","sourceUrl":"b","filename":"c","width":-2}]})"),
            "error: invalid value: integer `-2`, expected u32");
}

TEST(Manifests, ImagesManifestShowsNullAndLeftOutKeys) {
  // The keys are out of order, and the first image omits its optional keys; the object form allows
  // that even for the keys that are written as null.
  const std::string text = R"({
  "warnings": ["lazy images skipped"],
  "images": [
    {"url": "file:///out/a.png", "sourceUrl": "https://a.test/a.png", "filename": "a.png"},
    {"url": "file:///out/b.webp", "sourceUrl": "https://a.test/b", "filename": "b.webp", "size": 2048,
     "width": 640, "height": 480, "contentType": "image/webp", "format": "webp", "sourceExtension": "",
     "sourceSuffix": "?v=2", "alt": "", "sourceType": "img", "DataBase64": "ignored"}
  ],
  "page": {"url": "https://a.test/", "title": "A \"test\""}
})";
  // The pretty form uses declaration order and two-space indents. Unset null_when_unset keys print
  // as null, unset may_be_left_out keys are dropped, and set empty strings such as alt "" stay.
  const std::string manifest = R"({
  "page": {
    "url": "https://a.test/",
    "title": "A \"test\""
  },
  "images": [
    {
      "url": "file:///out/a.png",
      "sourceUrl": "https://a.test/a.png",
      "filename": "a.png",
      "size": null,
      "width": null,
      "height": null,
      "contentType": null,
      "alt": null
    },
    {
      "url": "file:///out/b.webp",
      "sourceUrl": "https://a.test/b",
      "filename": "b.webp",
      "size": 2048,
      "width": 640,
      "height": 480,
      "contentType": "image/webp",
      "format": "webp",
      "sourceExtension": "",
      "sourceSuffix": "?v=2",
      "alt": "",
      "sourceType": "img"
    }
  ],
  "warnings": [
    "lazy images skipped"
  ]
})";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  auto r = json::from_value<DownloadImagesResponse>(std::move(*v));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->images[1].data_base64.has_value());  // a key in another case is unknown
  EXPECT_EQ(json::to_pretty(*r), manifest);

  // Reading the manifest back gives the same record; as a value the same keys are there.
  auto back = json::from_text<DownloadImagesResponse>(manifest);
  ASSERT_TRUE(back) << back.error().display();
  // Equality holds because null reads back as unset, the same state the first image started in.
  EXPECT_EQ(*back, *r);
  // The compact text of the value lists keys alphabetically, alt, contentType, filename and on,
  // not in declaration order, yet the null keys are still present.
  const json::JsonValue as_value = json::to_value(r->images[0]);
  EXPECT_EQ(json::to_compact(as_value),
            R"({"alt":null,"contentType":null,"filename":"a.png","height":null,"size":null,)"
            R"("sourceUrl":"https://a.test/a.png","url":"file:///out/a.png","width":null})");
}

TEST(Manifests, ScreenshotsManifestLeavesUnsetKeysOut) {
  // Built in code rather than parsed, so url, size and dataBase64 are simply never assigned and
  // stay unset.
  read::CaptureScreenshotResponse r;
  r.session_id = "s-1";
  r.page = {"https://a.test/", "A"};
  r.mode = "fullPage";
  r.format = "png";
  read::CapturedScreenshot shot;
  shot.filename = "shot-1.png";
  shot.width = 1280;
  shot.height = 720;
  shot.format = "png";
  // Bounds hold doubles and print with a fractional part: 0 as 0.0, 1280 as 1280.0, and the
  // viewport's y of 0.5 as is. The 2 is the scroll round.
  shot.evidence = {{0, 0, 1280, 720}, {0, 0.5, 1280, 720}, 2};
  r.screenshots.push_back(shot);
  // All three unset optionals of the shot are absent from the output, while warnings, never
  // filled, still prints as [] because it is defaulted.
  EXPECT_EQ(json::to_pretty(r), R"({
  "sessionId": "s-1",
  "page": {
    "url": "https://a.test/",
    "title": "A"
  },
  "mode": "fullPage",
  "format": "png",
  "screenshots": [
    {
      "filename": "shot-1.png",
      "width": 1280,
      "height": 720,
      "format": "png",
      "evidence": {
        "bounds": {
          "x": 0.0,
          "y": 0.0,
          "width": 1280.0,
          "height": 720.0
        },
        "viewport": {
          "x": 0.0,
          "y": 0.5,
          "width": 1280.0,
          "height": 720.0
        },
        "scrollRound": 2
      }
    }
  ],
  "warnings": []
})");
  // Reading the pretty text back must give r again, so the doubles and the left-out keys survive a
  // round trip.
  auto back = json::from_text<CaptureScreenshotResponse>(json::to_pretty(r));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, r);
}

}  // namespace
}  // namespace tarmel::protocol::read
