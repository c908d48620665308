// The Service's readings of request headers, paths and JSON bodies, case by case; the
// fuzzers in fuzz/ hold them to the same rules for any input.

#include "json_bodies.hpp"
#include "share_paths.hpp"
#include "upload_headers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quom::service {
namespace {

using namespace std::string_literals;

// Puts the comma before every entry but the first, so peaks_of(3) gives "50,50,50" with nothing
// trailing, and a count of 0 gives an empty string. The value is pasted in as it stands, which
// lets the cases below build lists of "101" or " 5".
std::string peaks_of(size_t count, const std::string& value = "50") {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + value;
    return text;
}

// --- upload headers ---

struct UploadCase {
    std::string name;
    std::string title;
    std::string duration;
    std::string peaks;
    std::string error;  // empty: read
    // The default lets refused cases leave this out; it is compared only when the read succeeds.
    std::string read_title = {};
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of UploadCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class UploadHeadersRead : public testing::TestWithParam<UploadCase> {};

TEST_P(UploadHeadersRead, ReadsOrAnswersTheRoutesErrorCode) {
    const auto& c = GetParam();
    auto read = read_upload_headers(c.title, c.duration, c.peaks);
    EXPECT_EQ(std::string(read.error), c.error);
    // A value must be there exactly when no error is expected. This has to be an ASSERT, because
    // the lines below dereference the value.
    ASSERT_EQ(read.value.has_value(), c.error.empty());
    if (!read.value) return;
    EXPECT_EQ(read.value->title, c.read_title);
    // Only accepted cases get here, so the text is plain digits. The twelve-digit case,
    // 999999999999, does not fit in 32 bits, hence stoll rather than stoi.
    EXPECT_EQ(read.value->duration_ms, std::stoll(c.duration));
    EXPECT_EQ(read.value->peaks.size(), kPeakCount);
}

// A valid header value shared by the title and duration cases, so that a refusal there can only
// come from the field under test.
const std::string kPeaks = peaks_of(kPeakCount);
// Ninety two-byte characters, each written as six header characters, so the header is 540
// characters long before decoding.
const std::string kLongTitle = [] {
    std::string title;
    for (int i = 0; i < 90; ++i) title += "%C3%A9";
    return title;
}();
// The first eighty of those characters, already decoded: 160 bytes. Cutting at 80 bytes would
// leave only forty characters, and cutting before decoding would count the escapes, so either
// order of work fails the case.
const std::string kEightyE = [] {
    std::string title;
    for (int i = 0; i < 80; ++i) title += "\xC3\xA9";
    return title;
}();

// Limits are tested from both sides where they matter: twelve digits of duration pass and thirteen
// fail, and one peak fewer or more than kPeakCount fails. EmptyPeak has the right count plus an
// empty entry after the last comma. "%FF" is a well-formed escape, but that byte cannot occur in
// UTF-8. The closing lambda turns each name into part of the test's name, so names must be unique
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadHeadersRead,
    testing::Values(UploadCase{"Plain", "First%20clip%2C%20ok", "7400", kPeaks, "", "First clip, ok"},
                    UploadCase{"NoTitle", "", "0", kPeaks, "", ""},
                    UploadCase{"PlusIsAPlus", "a+b", "1", kPeaks, "", "a+b"},
                    UploadCase{"TitleCutToEightyCharacters", kLongTitle, "1", kPeaks, "", kEightyE},
                    UploadCase{"TwelveDigitDuration", "t", "999999999999", kPeaks, "", "t"},
                    UploadCase{"BadEscape", "a%zz", "1", kPeaks, "bad_request"},
                    UploadCase{"CutEscape", "a%4", "1", kPeaks, "bad_request"},
                    UploadCase{"InvalidUtf8", "%FF", "1", kPeaks, "bad_request"},
                    UploadCase{"EncodedLineBreak", "a%0Ab", "1", kPeaks, "control_characters"},
                    UploadCase{"EncodedNul", "a%00b", "1", kPeaks, "control_characters"},
                    UploadCase{"RawTab", "a\tb", "1", kPeaks, "control_characters"},
                    UploadCase{"NoDuration", "t", "", kPeaks, "bad_request"},
                    UploadCase{"ThirteenDigitDuration", "t", "1000000000000", kPeaks, "bad_request"},
                    UploadCase{"NegativeDuration", "t", "-1", kPeaks, "bad_request"},
                    UploadCase{"NoPeaks", "t", "1", "", "bad_request"},
                    UploadCase{"TooFewPeaks", "t", "1", peaks_of(kPeakCount - 1), "bad_request"},
                    UploadCase{"TooManyPeaks", "t", "1", peaks_of(kPeakCount + 1), "bad_request"},
                    UploadCase{"PeakOverAHundred", "t", "1", peaks_of(kPeakCount, "101"), "bad_request"},
                    UploadCase{"EmptyPeak", "t", "1", kPeaks + ",", "bad_request"},
                    UploadCase{"SpaceInPeaks", "t", "1", peaks_of(kPeakCount, " 5"), "bad_request"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(Peaks, StoredFormReadsBack) {
    std::vector<int> peaks;
    // Values climb from 0 and wrap after 100, since 101 is refused as a peak: index 100 would give
    // 100 and index 101 would give 0.
    for (size_t i = 0; i < kPeakCount; ++i) peaks.push_back(static_cast<int>(i % 101));
    const std::string text = peaks_text(peaks);
    EXPECT_TRUE(text.starts_with("0,1,2,"));
    // Both readers must undo peaks_text exactly. They differ on bad input: stored_peaks answers
    // with an empty list.
    EXPECT_EQ(parse_peaks(text), peaks);
    EXPECT_EQ(stored_peaks(text), peaks);
    // Records made before peaks were kept, or with unreadable ones, show none.
    EXPECT_TRUE(stored_peaks("").empty());
    // These numbers are well formed, but there are too few: the comma after "0,1,2" above shows
    // that a full list holds more than three.
    EXPECT_TRUE(stored_peaks("1,2,3").empty());
}

// --- JSON bodies ---

struct BodyCase {
    std::string name;
    std::string body;
    std::string error;  // empty: read
    // Refused cases leave both expected fields at their empty defaults, as does an accepted body
    // whose device is missing or dropped.
    std::string email = {};
    std::string device = {};
};

void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

class VerifyBodyRead : public testing::TestWithParam<BodyCase> {};

TEST_P(VerifyBodyRead, ReadsOrAnswersTheRoutesErrorCode) {
    const auto& c = GetParam();
    auto read = read_verify_body(c.body);
    EXPECT_EQ(std::string(read.error), c.error);
    ASSERT_EQ(read.value.has_value(), c.error.empty());
    if (!read.value) return;
    EXPECT_EQ(read.value->email, c.email);
    // Every accepted case sends this same code, so it is fixed here instead of being a field of
    // BodyCase.
    EXPECT_EQ(read.value->code, "123456");
    EXPECT_EQ(read.value->device, c.device);
}

// Trimming has to come before cutting: of two spaces, ninety x and a space, eighty x remain, while
// cutting first would leave seventy-eight. A device of the wrong type is dropped, but a code of
// the wrong type refuses the whole body. In the raw strings "\n" stays a JSON escape, so the
// control character appears only once the JSON is parsed. TooLarge passes the limit because its
// padding alone is kJsonBodyLimit long. "+12345" has six characters but only five digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyBodyRead,
    testing::Values(
        BodyCase{"Plain", R"({"email":"a@b.example","code":"123456","device":"Desk"})", "", "a@b.example", "Desk"},
        BodyCase{"EmailTrimmedAndLowered", R"({"email":"  Al@B.Example ","code":"123456"})", "", "al@b.example", ""},
        BodyCase{"DeviceTrimmedAndCut",
                 R"({"email":"a@b.example","code":"123456","device":"  )" + std::string(90, 'x') + R"( "})", "",
                 "a@b.example", std::string(80, 'x')},
        BodyCase{"DeviceNotTextIsLeftOut", R"({"email":"a@b.example","code":"123456","device":7})", "", "a@b.example",
                 ""},
        BodyCase{"DeviceControlCharacter", R"({"email":"a@b.example","code":"123456","device":"a\nb"})",
                 "control_characters"},
        BodyCase{"NotJson", "email=a@b.example", "bad_request"},
        BodyCase{"NotAnObject", R"(["a@b.example"])", "bad_request"},
        BodyCase{"RepeatedKey", R"({"email":"a@b.example","email":"c@d.example","code":"123456"})", "bad_request"},
        BodyCase{"TooLarge",
                 R"({"email":"a@b.example","code":"123456","pad":")" + std::string(kJsonBodyLimit, 'x') + "\"}",
                 "bad_request"},
        BodyCase{"NoEmail", R"({"code":"123456"})", "bad_email"},
        BodyCase{"EmailWithoutDomainDot", R"({"email":"a@b","code":"123456"})", "bad_email"},
        BodyCase{"FiveDigitCode", R"({"email":"a@b.example","code":"12345"})", "bad_request"},
        BodyCase{"CodeAsNumber", R"({"email":"a@b.example","code":123456})", "bad_request"},
        BodyCase{"CodeWithSign", R"({"email":"a@b.example","code":"+12345"})", "bad_request"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(EmailBody, ReadsTheAddressOrAnswersTheRoutesErrorCode) {
    EXPECT_EQ(read_email_body(R"({"email":" Me@Share.Example"})").value, "me@share.example");
    // Unknown keys are ignored, whatever their type.
    EXPECT_EQ(read_email_body(R"({"email":"me@share.example","extra":1})").value, "me@share.example");
    EXPECT_EQ(read_email_body(R"({"email":"two@at@share.example"})").error, "bad_email");
    EXPECT_EQ(read_email_body(R"({"email":"me @share.example"})").error, "bad_email");
    EXPECT_EQ(read_email_body(R"({"email":"me@-share.example"})").error, "bad_email");
    // A body that cannot be parsed is bad_request; bad_email is for JSON that was read but holds
    // no usable address. Text after a complete object, as in the next line, also counts as
    // unparsable.
    EXPECT_EQ(read_email_body("").error, "bad_request");
    EXPECT_EQ(read_email_body(R"({"email":"me@share.example"} x)").error, "bad_request");
}

TEST(NameBody, ReadsTheNameOrAnswersTheRoutesErrorCode) {
    EXPECT_EQ(read_name_body(R"({"name":"  Ada  "})").value, "Ada");
    // An empty name is a valid answer, unlike a null or missing one, which the last two checks
    // refuse.
    EXPECT_EQ(read_name_body(R"({"name":""})").value, "");
    EXPECT_EQ(read_name_body(R"({"name":")" + std::string(50, 'n') + "\"}").value, std::string(40, 'n'));
    EXPECT_EQ(read_name_body(R"({"name":"a\u0000b"})").error, "control_characters");
    EXPECT_EQ(read_name_body(R"({"name":"a\u007Fb"})").error, "control_characters");
    // An ordinary literal, not a raw one, so that \xFF becomes a real byte in the body. Invalid
    // UTF-8 is bad_request, not control_characters.
    EXPECT_EQ(read_name_body("{\"name\":\"\xFF\"}").error, "bad_request");
    EXPECT_EQ(read_name_body(R"({"name":null})").error, "bad_request");
    EXPECT_EQ(read_name_body(R"({})").error, "bad_request");
}

// --- share paths ---

TEST(SharePaths, NameTheLinkOrNothing) {
    using Kind = SharePath::Kind;
    // Sixteen lower-case hexadecimal digits; the refused paths below include the same id in
    // capitals, one digit short and one digit long.
    const std::string id = "0123456789abcdef";
    EXPECT_EQ(parse_share_path("/s/" + id), (SharePath{Kind::Page, id}));
    EXPECT_EQ(parse_share_path("/s/" + id + ".mp3"), (SharePath{Kind::Audio, id}));
    EXPECT_EQ(parse_share_path("/s/" + id + ".png"), (SharePath{Kind::Image, id}));
    EXPECT_EQ(parse_share_path("/s/" + id + "/play"), (SharePath{Kind::Play, id}));
    // The whole path must match, with nothing before or after. "%66" is an encoded "f", so
    // decoding it would give a valid id; the refusal shows that the parser takes paths as they
    // are.
    const std::vector<std::string> not_links = {"/s/0123456789ABCDEF",
                                                "/s/0123456789abcde",
                                                "/s/0123456789abcdef0",
                                                "/s/" + id + "/",
                                                "/s/" + id + ".MP3",
                                                "/s/" + id + ".mp3/play",
                                                "/s/../" + id,
                                                "s/" + id,
                                                "/x/" + id,
                                                "/s/0123456789abcde%66",
                                                "/s/"};
    for (const std::string& path : not_links) {
        EXPECT_EQ(parse_share_path(path), std::nullopt) << path;
    }
    // share_path must be the inverse of parse_share_path for all four kinds, or links the Service
    // writes would not be read back.
    for (auto kind : {Kind::Page, Kind::Audio, Kind::Image, Kind::Play}) {
        EXPECT_EQ(parse_share_path(share_path({kind, id})), (SharePath{kind, id}));
    }
}

TEST(SharePaths, PollStatesAreLeftOutOfLogs) {
    // The state is replaced by an ellipsis while the route stays readable; a share path passes
    // through unchanged.
    const std::string state(36, 'a');
    EXPECT_EQ(loggable_path("/api/auth/poll/" + state), "/api/auth/poll/…");
    EXPECT_EQ(loggable_path("/s/0123456789abcdef"), "/s/0123456789abcdef");
}

}  // namespace
}  // namespace quom::service
