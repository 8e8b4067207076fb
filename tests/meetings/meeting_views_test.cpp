#include "meetings/meeting_views.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "meeting_samples.hpp"

namespace sondrel::meetings {
namespace {

TEST(MeetingDetailWriting, TheMeetingsOwnKeysThenTheFiveAlways) {
  MeetingDetail detail;
  detail.meeting = testing::new_meeting();
  const std::string text = meeting_detail_to_json(detail);
  EXPECT_EQ(text,
            R"({"id":"3f2c9a6e-8b1d-4e7a-9c55-0d4e8f7a1b2c","title":"Meeting on 16 December",)"
            R"("createdAtMs":1765843200000,"durationSeconds":null,"source":"recording",)"
            R"("engine":"cloud","summaryEngine":"cloud","status":"transcribing",)"
            R"("statusMessage":null,"speakers":[{"id":"s1","name":null}],"turns":[],)"
            R"("autoTitle":true,"summary":null,"chat":[],"tags":[],"updatedAtMs":1765843200000,)"
            R"("audioPath":null,"audioBytes":null,"summarizing":false,"summaryError":null,)"
            R"("audioElsewhere":null})");
  EXPECT_EQ(text.find("sourceUrl"), std::string::npos);

  // The meeting's part is its compact text, byte for byte, also with every key present.
  detail.meeting = testing::full_meeting();
  detail.audio_path = "/home/ana/.local/share/com.kavrint.sondrel/meetings/x/audio.m4a";
  detail.audio_bytes = 1048576;
  detail.summarizing = true;
  detail.summary_error = "The summary failed.";
  detail.audio_elsewhere = "studio-pc";
  const std::string full = meeting_detail_to_json(detail);
  const std::string meeting_text = write_json_text(detail.meeting);
  ASSERT_EQ(full.substr(0, meeting_text.size() - 1),
            meeting_text.substr(0, meeting_text.size() - 1));
  EXPECT_EQ(full.substr(meeting_text.size() - 1),
            R"(,"audioPath":"/home/ana/.local/share/com.kavrint.sondrel/meetings/x/audio.m4a",)"
            R"("audioBytes":1048576,"summarizing":true,"summaryError":"The summary failed.",)"
            R"("audioElsewhere":"studio-pc"})");
  EXPECT_NE(full.find(R"("sourceUrl":"https://example.com/watch?v=a1&t=2","sourceChannel")"),
            std::string::npos);
  EXPECT_EQ(testing::without_layout(full), full);
}

TEST(MeetingDetailWriting, ReadsBackAsItsMeeting) {
  MeetingDetail detail;
  detail.meeting = testing::full_meeting();
  detail.audio_bytes = 5;
  detail.audio_path = "/tmp/a.wav";
  for (const std::string& text : {meeting_detail_to_json(detail)}) {
    Result<Meeting> from_text = meeting_from_json(text);
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, detail.meeting);
    Result<Meeting> from_value = meeting_from_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, detail.meeting);
  }
}

TEST(MeetingDetailWriting, ANonFiniteDurationIsNull) {
  MeetingDetail detail;
  detail.meeting = testing::new_meeting();
  detail.meeting.duration_seconds = std::numeric_limits<double>::infinity();
  EXPECT_NE(meeting_detail_to_json(detail).find(R"("durationSeconds":null,)"), std::string::npos);
  MeetingListItem item;
  item.duration_seconds = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(meeting_list_item_to_json(item).find(R"("durationSeconds":null,)"), std::string::npos);
}

TEST(MeetingListWriting, EightKeysAlwaysAndTheReplyArray) {
  MeetingListItem empty;
  EXPECT_EQ(meeting_list_item_to_json(empty),
            R"({"id":"","title":"","createdAtMs":0,"durationSeconds":null,"status":"",)"
            R"("preview":"","tags":[],"people":[]})");
  MeetingListItem row{"m1",    "Stand-up",        1765843200000, 754.5,
                      "ready", "Hello there. Hi", {"team"},      {"Ana", "Example Channel"}};
  const std::string one =
      R"({"id":"m1","title":"Stand-up","createdAtMs":1765843200000,"durationSeconds":754.5,)"
      R"("status":"ready","preview":"Hello there. Hi","tags":["team"],)"
      R"("people":["Ana","Example Channel"]})";
  EXPECT_EQ(meeting_list_item_to_json(row), one);

  EXPECT_EQ(meeting_list_to_json({}), "[]");
  EXPECT_EQ(meeting_list_to_json({row}), "[" + one + "]");
  MeetingListItem second = row;
  second.id = "m2";
  second.duration_seconds = std::nullopt;
  EXPECT_EQ(meeting_list_to_json({row, second, empty}),
            "[" + one + "," + meeting_list_item_to_json(second) + "," +
                meeting_list_item_to_json(empty) + "]");
}

}  // namespace
}  // namespace sondrel::meetings
