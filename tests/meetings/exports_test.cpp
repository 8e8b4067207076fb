#include "meetings/exports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <sstream>

#include "base/files.hpp"
#include "base/text.hpp"
#include "meetings/audio_fixtures.hpp"
#include "meetings/meeting_file_commands.hpp"
#include "meetings/store_fixture.hpp"

namespace sondrel::meetings {
namespace {

namespace fs = std::filesystem;
using RawBody = shell::CommandRequest::RawBody;
using testing::kUserId;
using testing::meeting_id;
using testing::pcm16;
using testing::quoted;
using testing::run_command;
using testing::small_meeting;
using testing::square16;
using testing::StoreFixture;
using testing::wav_bytes;
using testing::write_bytes;

std::string contents(const fs::path& path) {
  Result<std::string> bytes = read_file(path);
  return bytes ? *bytes : "<" + bytes.error().message + ">";
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ExportFileName, CleansTheTitle) {
  struct Case {
    std::string title;
    std::string extension;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{
           {"Weekly sync: Q3/Q4 plans", "pdf", "Weekly sync - Q3-Q4 plans.pdf"},
           {"", "txt", "Meeting notes.txt"},
           {" \u3000 ", "txt", "Meeting notes.txt"},
           {"...", "txt", "Meeting notes.txt"},
           {". . .", "txt", "..txt"},  // the trims run once each, in order
           {repeat("é", 200), "txt", repeat("é", 120) + ".txt"},
           {std::string(119, 'a') + ".bcd", "wav", std::string(119, 'a') + "..wav"},
           {"a\tb\nc", "txt", "a-b-c.txt"},
           {"<word>", "txt", "-word-.txt"},
           {"a\"b*c?d|e\\f\x7f"
            "g\u0085h",
            "m4a", "a-b-c-d-e-f-g-h.m4a"},
           {"Café Zürich 東京", "pdf", "Café Zürich 東京.pdf"},
           {" .hidden. ", "txt", "hidden.txt"},
       }) {
    EXPECT_EQ(export_file_name(c.title, c.extension), c.name) << c.title;
  }
  EXPECT_EQ(sanitize_file_name("a:b/c"), "a:b-c");  // the colon is export_file_name's
}

TEST(WithExportExtension, KeepsReplacesOrAppends) {
  struct Case {
    std::string chosen;
    std::string extension;
    std::string path;
  };
  for (const Case& c : std::vector<Case>{
           {"/t/notes", "pdf", "/t/notes.pdf"},
           {"/t/Notes.PDF", "pdf", "/t/Notes.PDF"},
           {"/t/notes.txt", "pdf", "/t/notes.pdf"},
           {"/t/Plan 1.5", "pdf", "/t/Plan 1.pdf"},
           {"/t/a.b/notes", "txt", "/t/a.b/notes.txt"},
           {"/t/take.M4a", "m4a", "/t/take.M4a"},
       }) {
    EXPECT_EQ(with_export_extension(c.chosen, c.extension).string(), c.path) << c.chosen;
  }
}

TEST(CheckDocument, TheBodyAndItsHeaders) {
  struct Case {
    const char* label;
    std::optional<RawBody> raw;
    std::optional<std::string> name;  // none: refused
    std::string filter = "Text";
  };
  auto txt = [](std::string body, std::vector<std::pair<std::string, std::string>> more = {}) {
    RawBody raw{std::move(body), {{"x-file-type", "txt"}}};
    for (auto& h : more) raw.headers.push_back(std::move(h));
    return std::optional<RawBody>(std::move(raw));
  };
  auto typed = [](std::string type, std::string body) {
    return std::optional<RawBody>(RawBody{std::move(body), {{"x-file-type", std::move(type)}}});
  };
  const std::string pdf = "%PDF-1.3\n";
  const std::vector<Case> cases = {
      {"a JSON body", std::nullopt, std::nullopt},
      {"no type", std::optional<RawBody>(RawBody{"text", {}}), std::nullopt},
      {"PDF in upper case", typed("PDF", pdf), std::nullopt},
      {"a type with a space", typed("txt ", "x"), std::nullopt},
      {"another type", typed("md", "x"), std::nullopt},
      {"four bytes of %PDF", typed("pdf", "%PDF"), std::nullopt},
      {"a PDF that is not one", typed("pdf", "%PDX-1.3"), std::nullopt},
      {"a PDF", typed("pdf", pdf), "Meeting notes.pdf", "PDF"},
      {"bad UTF-8", txt("ab\xc3"), std::nullopt},
      {"an empty text", txt(""), "Meeting notes.txt"},
      {"exactly 50 MiB", txt(std::string(kMaxDocumentBytes, 'a')), "Meeting notes.txt"},
      {"one byte more", txt(std::string(kMaxDocumentBytes + 1, 'a')), std::nullopt},
      {"an encoded name", txt("x", {{"x-file-name", "A%20B%3a%25"}}), "A B -%.txt"},
      {"a lone %FF", txt("x", {{"x-file-name", "%FF"}}), "Meeting notes.txt"},
      {"percent signs without digits", txt("x", {{"x-file-name", "50%%2%zz+1%4"}}),
       "50%%2%zz+1%4.txt"},
      {"an encoded title", txt("x", {{"x-file-name", "Caf%C3%A9%3A%20Q3%2FQ4"}}),
       "Café - Q3-Q4.txt"},
      {"a name that is no header text", txt("x", {{"x-file-name", "Caf\xc3\xa9"}}),
       "Meeting notes.txt"},
  };
  for (const Case& c : cases) {
    Result<DocumentExport> checked = check_document(c.raw);
    if (!c.name) {
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(checked.error().message, kCouldntMakeFile) << c.label;
      continue;
    }
    ASSERT_TRUE(checked) << c.label;
    EXPECT_EQ(checked->default_name, *c.name) << c.label;
    EXPECT_EQ(checked->filter_name, c.filter) << c.label;
  }
}

struct ExportFixture : StoreFixture {
  shell::fake::FakeShell app{{},     {shell::Facility::kFileDialogs}, {}, nullptr, nullptr, nullptr,
                             nullptr};
  Runtime runtime;
  shell::fake::FakeFileDialogs& dialogs = app.fake_file_dialogs();
  fs::path out = data / "chosen";

  ExportFixture() { fs::create_directories(out); }

  Result<bool> save_file(std::optional<RawBody> raw, shell::Shell* shell = nullptr) {
    return runtime
        .spawn_future(meeting_save_file(&store->files(), &runtime, shell ? shell : &app, raw))
        .get();
  }
  Result<bool> save_audio(std::optional<std::string> user, std::string id) {
    return runtime.spawn_future(meeting_save_audio(store.get(), &runtime, &app, user, id)).get();
  }
};

TEST(MeetingSaveFile, AsksOnlyForAnAcceptedDocumentAndWritesItWhole) {
  ExportFixture f;
  RawBody text{"Ana: hello\n", {{"x-file-type", "txt"}, {"x-file-name", "Weekly%20sync"}}};

  // A refused body opens no dialog.
  f.dialogs.save_answer = std::optional<std::string>((f.out / "refused.txt").string());
  EXPECT_EQ(f.save_file(RawBody{"%PDF", {{"x-file-type", "pdf"}}}).error().message,
            kCouldntMakeFile);
  EXPECT_TRUE(f.dialogs.saves.empty());

  // Cancelled, or a place that is not a local path: false, nothing written.
  for (std::optional<std::string> answer :
       {std::optional<std::string>(), std::optional<std::string>("sftp://host/notes.txt")}) {
    f.dialogs.save_answer = answer;
    Result<bool> saved = f.save_file(text);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(*saved);
  }
  EXPECT_TRUE(fs::is_empty(f.out));
  ASSERT_EQ(f.dialogs.saves.size(), 2u);
  EXPECT_EQ(f.dialogs.saves[0].default_name, "Weekly sync.txt");
  EXPECT_EQ(f.dialogs.saves[0].filter.name, "Text");
  EXPECT_EQ(f.dialogs.saves[0].filter.extensions, std::vector<std::string>{"txt"});

  // The dialog failing, or no dialog at all.
  f.dialogs.save_answer = make_error("portal gone");
  EXPECT_EQ(f.save_file(text).error().message, kCouldntSaveFile);
  shell::fake::FakeShell bare{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(f.save_file(text, &bare).error().message, kCouldntSaveFile);

  // Saved byte for byte, the extension added, with the user's default permissions.
  f.dialogs.save_answer = std::optional<std::string>((f.out / "notes").string());
  const mode_t mask = ::umask(022);
  Result<bool> saved = f.save_file(text);
  ::umask(mask);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(contents(f.out / "notes.txt"), text.bytes);
  struct stat st;
  ASSERT_EQ(::stat((f.out / "notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Replacing it leaves no temporary file behind.
  text.bytes = "Ana: bye\n";
  ASSERT_TRUE(f.save_file(text));
  EXPECT_EQ(contents(f.out / "notes.txt"), "Ana: bye\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.out), fs::directory_iterator()), 1);
}

TEST(MeetingSaveFile, AFullDiskLeavesTheFileThatWasThere) {
  ExportFixture f;
  write_bytes(f.out / "notes.txt", "the old notes");
  f.dialogs.save_answer = std::optional<std::string>((f.out / "notes.txt").string());
  f.faulty->fail_nth({platform::FileOp::write}, 1, ENOSPC);
  EXPECT_EQ(f.save_file(RawBody{"new notes", {{"x-file-type", "txt"}}}).error().message,
            kCouldntSaveFileThere);
  EXPECT_TRUE(f.faulty->fault_fired());
  EXPECT_EQ(contents(f.out / "notes.txt"), "the old notes");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.out), fs::directory_iterator()), 1);
}

TEST(MeetingSaveFile, ARealPdfReadsBackWithPdftotext) {
  ExportFixture f;
  const std::string pdf =
      contents(fs::path(SONDREL_MEETINGS_TEST_DIR) / "fixtures/jspdf_summary.pdf");
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  f.dialogs.save_answer = std::optional<std::string>((f.out / "Summary.PDF").string());
  Result<bool> saved =
      f.save_file(RawBody{pdf, {{"x-file-type", "pdf"}, {"x-file-name", "Weekly%20sync"}}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(f.dialogs.saves.back().default_name, "Weekly sync.pdf");
  EXPECT_EQ(contents(f.out / "Summary.PDF"), pdf);
  const fs::path text = f.out / "summary.txt";
  ASSERT_EQ(run_command("pdftotext " + quoted(f.out / "Summary.PDF") + " " + quoted(text)), 0);
  EXPECT_THAT(contents(text), ::testing::HasSubstr("Decisions: ship the export on Friday."));
}

TEST(MeetingSaveAudio, ChecksInOrderThenCopiesTheRecording) {
  ExportFixture f;
  const std::string id = meeting_id(1);
  EXPECT_EQ(f.save_audio(std::nullopt, id).error().message, kSignInToUseMeetings);
  EXPECT_EQ(f.save_audio(std::string(), id).error().message, kSignInToUseMeetings);
  EXPECT_EQ(f.save_audio(std::string(kUserId), "nope").error().message, kUnknownMeeting);
  EXPECT_EQ(f.save_audio(std::string(kUserId), id).error().message, kUnknownMeeting);
  Meeting m = small_meeting(id);
  m.title = "Weekly sync: Q3";
  f.place(m);
  EXPECT_EQ(f.save_audio(std::string(kUserId), id).error().message, kAudioNotHere);
  EXPECT_TRUE(f.dialogs.saves.empty());

  const std::string wav = wav_bytes(16000, 1, 16, pcm16(square16(1600, 100)));
  write_bytes(f.folder(id) / "audio.wav", wav);
  f.dialogs.save_answer = std::optional<std::string>();
  Result<bool> saved = f.save_audio(std::string(kUserId), id);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
  ASSERT_EQ(f.dialogs.saves.size(), 1u);
  EXPECT_EQ(f.dialogs.saves[0].default_name, "Weekly sync - Q3.wav");
  EXPECT_EQ(f.dialogs.saves[0].filter.name, "Audio");
  EXPECT_EQ(f.dialogs.saves[0].filter.extensions, std::vector<std::string>{"wav"});
  EXPECT_TRUE(fs::is_empty(f.out));

  f.dialogs.save_answer = std::optional<std::string>((f.out / "take.mp3").string());
  saved = f.save_audio(std::string(kUserId), id);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(contents(f.out / "take.wav"), wav);

  // A full disk while copying: the file already there stays as it was.
  write_bytes(f.folder(id) / "audio.m4a", std::string(3 << 20, 'm'));
  f.dialogs.save_answer = std::optional<std::string>((f.out / "take.wav").string());
  f.faulty->fail_nth({platform::FileOp::write}, 2, ENOSPC);
  EXPECT_EQ(f.save_audio(std::string(kUserId), id).error().message, kCouldntSaveAudioThere);
  EXPECT_TRUE(f.faulty->fault_fired());
  EXPECT_EQ(f.dialogs.saves.back().default_name, "Weekly sync - Q3.m4a");
  EXPECT_EQ(contents(f.out / "take.wav"), wav);
  EXPECT_FALSE(fs::exists(f.out / "take.m4a"));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.out), fs::directory_iterator()), 1);
}

TEST(MeetingSaveFile, ServedThroughTheRegistryFromTheRawBodyOnly) {
  ExportFixture f;
  bridge::CommandRegistry registry(f.runtime);
  register_meeting_file_commands(registry, *f.store, f.runtime, [] { return std::nullopt; });
  EXPECT_TRUE(registry.has_body("meeting_save_audio"));
  auto call = [&](std::optional<std::string> json, std::optional<RawBody> raw) {
    std::promise<shell::CommandRequest::Reply> replied;
    shell::CommandRequest request{
        .command = "meeting_save_file",
        .json_args = std::move(json),
        .raw = std::move(raw),
        .window_label = "main",
        .shell = &f.app,
        .respond = [&replied](shell::CommandRequest::Reply r) { replied.set_value(r); }};
    EXPECT_TRUE(registry.dispatch(request));
    return replied.get_future().get();
  };
  f.dialogs.save_answer = std::optional<std::string>((f.out / "notes.txt").string());
  shell::CommandRequest::Reply refused = call("{\"x-file-type\":\"txt\"}", std::nullopt);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"Couldn't make the file.\"");
  EXPECT_TRUE(f.dialogs.saves.empty());
  shell::CommandRequest::Reply saved =
      call(std::nullopt, RawBody{"hello", {{"x-file-type", "txt"}, {"x-file-name", "Hi"}}});
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.json, "true");
  EXPECT_EQ(f.dialogs.saves.back().default_name, "Hi.txt");
  EXPECT_EQ(contents(f.out / "notes.txt"), "hello");
}

// ffprobe's codec, rate, channels and duration of the first audio stream.
std::string probe(const fs::path& file, const fs::path& out) {
  EXPECT_EQ(run_command("ffprobe -v error -select_streams a:0 -show_entries "
                        "stream=codec_name,sample_rate,channels,duration -of csv=p=0 " +
                        quoted(file) + " > " + quoted(out)),
            0);
  return contents(out);
}

TEST(MeetingSaveAudio, FfprobeReadsTheSavedCopiesAsTheOriginals) {
  ExportFixture f;
  const std::string id = meeting_id(2);
  f.place(small_meeting(id));
  const fs::path folder = f.folder(id);
  ASSERT_EQ(run_command("ffmpeg -v error -nostdin -f lavfi -i "
                        "\"sine=frequency=440:sample_rate=48000:duration=2.5\" -ac 2 -c:a aac " +
                        quoted(folder / "audio.m4a")),
            0);
  ASSERT_EQ(run_command("ffmpeg -v error -nostdin -f lavfi -i "
                        "\"sine=frequency=440:sample_rate=16000:duration=1.5\" -c:a pcm_s16le " +
                        quoted(f.data / "recording.wav")),
            0);
  for (const char* file : {"audio.m4a", "audio.wav"}) {
    if (std::string(file) == "audio.wav") {
      fs::remove(folder / "audio.m4a");
      fs::copy_file(f.data / "recording.wav", folder / "audio.wav");
    }
    const std::string extension = fs::path(file).extension().string().substr(1);
    const fs::path chosen = f.out / ("copy." + extension);
    f.dialogs.save_answer = std::optional<std::string>(chosen.string());
    Result<bool> saved = f.save_audio(std::string(kUserId), id);
    ASSERT_TRUE(saved && *saved) << file;
    const std::string original = probe(folder / file, f.data / "a.txt");
    EXPECT_THAT(original,
                ::testing::StartsWith(extension == "m4a" ? "aac,48000,2," : "pcm_s16le,16000,1,"));
    EXPECT_EQ(probe(chosen, f.data / "b.txt"), original) << file;
  }
}

}  // namespace
}  // namespace sondrel::meetings
