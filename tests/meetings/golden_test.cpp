// The written forms of every record, held in golden/ beside this file and compared byte for byte.
// After a deliberate change of a form, run the tests once with SONDREL_UPDATE_GOLDEN=1 to write
// the files anew, and read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "meeting_samples.hpp"
#include "meetings/cloud_transcript.hpp"
#include "meetings/meeting.hpp"
#include "meetings/meeting_views.hpp"

namespace sondrel::meetings {
namespace {

const std::filesystem::path kGoldenDir =
    std::filesystem::path(SONDREL_MEETINGS_TEST_DIR) / "golden";

bool updating_golden_files() {
  const char* update = std::getenv("SONDREL_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

template <typename T>
std::string compact_list(const std::vector<T>& records, void (*to_json)(const T&, std::string&)) {
  std::string text = "[";
  for (const T& record : records) {
    if (text.size() > 1) text += ",";
    to_json(record, text);
  }
  return text + "]";
}

// A reply of the cloud transcription, as the service might send it.
constexpr std::string_view kCloudReply =
    R"({"speakers":["A","B"],"turns":[{"speakerId":"A","start":0,"end":1.25,"text":"Hello."},)"
    R"({"speakerId":"B","start":1.25,"end":3,"text":null,"confidence":0.5},)"
    R"(["A",3,4.000001,"Ça va ? \u00e9\ud83d\ude80"]],"model":"v2"})";

struct Golden {
  std::string file;
  std::string bytes;
};

std::vector<Golden> golden_forms() {
  const Meeting meeting = testing::full_meeting();
  const Summary summary = testing::full_summary();
  MeetingDetail detail;
  detail.meeting = meeting;
  detail.audio_path = "/home/ana/.local/share/com.kavrint.sondrel/meetings/" +
                      std::string(testing::kMeetingId) + "/audio.m4a";
  detail.audio_bytes = 73400320;
  detail.summary_error = "Summary failed: the service is busy.";
  MeetingListItem item{meeting.id,
                       meeting.title,
                       meeting.created_at_ms,
                       meeting.duration_seconds,
                       meeting.status,
                       "Hello there. Hi — \"quotes\" and \\ too 🚀",
                       meeting.tags,
                       {"Example Channel"}};

  std::string summary_text;
  summary_to_json(summary, summary_text);
  std::string device_text;
  audio_device_to_json(*meeting.audio_device, device_text);

  std::string cloud_turns = "cloud transcript did not read";
  if (Result<CloudTranscript> cloud = cloud_transcript_from_json(kCloudReply)) {
    JsonWriter pretty(JsonLayout::pretty);
    pretty.begin_array();
    for (const Turn& turn : cloud->turns) turn_to_pretty_json(turn, pretty);
    pretty.end_array();
    cloud_turns = pretty.take_text();
  }

  return {
      {"meeting.pretty.json", meeting_to_pretty_json(meeting)},
      {"meeting.new.pretty.json", meeting_to_pretty_json(testing::new_meeting())},
      {"meeting.value.json", write_json_text(meeting_to_value(meeting))},
      {"meeting_detail.json", meeting_detail_to_json(detail)},
      {"meeting_list_item.json", meeting_list_item_to_json(item)},
      {"speakers.json", compact_list(meeting.speakers, speaker_to_json)},
      {"turns.json", compact_list(meeting.turns, turn_to_json)},
      {"summary.json", summary_text},
      {"points.json", compact_list(summary.highlights, point_to_json)},
      {"topics.json", compact_list(summary.topics, topic_to_json)},
      {"action_items.json", compact_list(summary.action_items, action_item_to_json)},
      {"speaker_guesses.json", compact_list(summary.speaker_guesses, speaker_guess_to_json)},
      {"chat.json", compact_list(meeting.chat, chat_message_to_json)},
      {"audio_device.json", device_text},
      {"cloud_transcript.turns.pretty.json", cloud_turns},
  };
}

TEST(MeetingGoldenFiles, EveryFormMatchesItsFile) {
  for (const Golden& golden : golden_forms()) {
    const std::filesystem::path path = kGoldenDir / golden.file;
    if (updating_golden_files()) {
      ASSERT_TRUE(ensure_directory(kGoldenDir, 0755));
      Result<void> written = write_file_atomically(path, golden.bytes);
      ASSERT_TRUE(written) << path << ": " << written.error().message;
      std::filesystem::permissions(path, std::filesystem::perms(0644));
      continue;
    }
    Result<std::string> expected = read_file(path);
    ASSERT_TRUE(expected) << path << " is missing; SONDREL_UPDATE_GOLDEN=1 writes it";
    EXPECT_EQ(golden.bytes, *expected) << golden.file;
  }
}

}  // namespace
}  // namespace sondrel::meetings
