// Writes each fuzz target's seed inputs, taken from the cases of the modules' own tests, as
// files: <folder>/<target>/<n>. The build runs it; scripts/fuzz starts from these corpora and
// the replay tests run every seed through its target.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"

namespace {

using Seeds = std::vector<std::string>;

const std::string kState = "c3RhdGUtb2YtdGhlLWF0dGVtcHQtZm9yLXRoZS10ZXN0";

std::string head(const std::string& request_line, const std::string& headers) {
  return request_line + "\r\n" + headers + "\r\n";
}

// As a browser sends it.
std::string browser_get(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host +
         "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n";
}

Seeds sign_in_callback() {
  const std::string host = "Host: 127.0.0.1:5000\r\n";
  const std::string ok = "code=abc&state=" + kState;
  auto get = [&](const std::string& query) {
    return head("GET /auth/callback?" + query + " HTTP/1.1", host);
  };
  return {
      get(ok),
      get("state=" + kState + "&code=abc"),
      browser_get("/auth/callback?" + ok, "127.0.0.1:5000"),
      head("GET /auth/callback?" + ok + " HTTP/1.1",
           host + "X-Pad: " + std::string(8200, 'p') + "\r\n"),
      get(ok).substr(0, get(ok).size() - 2),
      head("POST /auth/callback?" + ok + " HTTP/1.1", host),
      head("GET /auth/callback?" + ok + " HTTP/1.0", host),
      head("GET /auth/callback HTTP/1.1", host),
      head("GET /auth/callback?" + ok + " HTTP/1.1", host + "HOST: 127.0.0.1:5000\r\n"),
      head("GET /auth/callback?" + ok + " HTTP/1.1", "host: \t127.0.0.1:5000  \r\n"),
      head("GET /auth/callback?" + ok + " HTTP/1.1", host + "Content-Length: 0\r\n"),
      head("GET /auth/callback?" + ok + " HTTP/1.1", host + "Transfer-Encoding: chunked\r\n"),
      head("GET /auth/callback?" + ok + "#top HTTP/1.1", host),
      get(ok + "&scope=email"),
      get("error=access_denied&state=" + kState),
      get("code=a%2Eb&state=" + kState),
      get("code=a+b&state=" + kState),
      get("code=" + std::string(2048, 'c') + "&state=" + kState),
      "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody after",
      std::string(10000, 'a'),
      "GET / HTTP/1.1\r\n",
  };
}

Seeds fixed_port_callback() {
  return {
      browser_get("/auth/callback?code=x&state=y", "127.0.0.1:17632"),
      browser_get("/auth/callback", "127.0.0.1:17632"),
      browser_get("/favicon.ico", "127.0.0.1:17632"),
      browser_get("/auth/callback?code=x", "localhost:17632"),
      "POST /auth/callback?code=x HTTP/1.1\r\nHost: 127.0.0.1:17632\r\n\r\n",
      "GET /auth/callback?code=x HTTP/1.1\r\n\r\n",
      "GET /auth/callback?code=abc&state=s HTTP/1.1\r\nHost: 127.0.0.1:17632\r\nhost: x\r\n\r\n",
      "",
  };
}

// The browser shell's input form: request line, header lines, empty line, bridge message.
Seeds browser_routes() {
  const std::string token = "6f0c1d2e3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4f";
  const std::string wrong = "6f0c1d2e3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e40";
  const std::string origin = "Origin: http://127.0.0.1:4321\n";
  const std::string call = R"({"id":1,"call":{"kind":"invoke","command":"quit_app","args":{}}})";
  return {
      "GET /?window=main&token=" + token + "\n\n",
      "GET /assets/app.js\nCookie: sondrel-token-4321=" + token + "\n\n",
      "GET /assets/app.js\n\n",
      "GET /?window=main&token=" + wrong + "\n\n",
      "GET /?token=" + token.substr(0, 63) + "\n\n",
      "GET /assets/app.js\nCookie: sondrel-token-4321=" + wrong + "\n\n",
      "POST /?token=" + token + "\n\n",
      "GET /settings?token=" + token + "\n\n",
      "GET /help/?token=" + token + "\n\n",
      "GET /%2e%2e/%2e%2e/etc/passwd?token=" + token + "\n\n",
      "GET /asset/%7Broot%7D?token=" + token + "\n\n",
      "GET /asset/{root}%2Fscope%2Ftake.wav?token=" + token + "\nRange: bytes=0-3\n\n",
      "GET /asset/{root}/scope/take.wav?token=" + token + "\nRange: bytes=-5, 10-\n\n",
      "GET /asset/{root}/scope/sub/note.mp3?token=" + token + "\nRange: bytes=20-\n\n",
      "GET /asset/{root}/scope/link-out.wav?token=" + token + "\n\n",
      "GET /asset/{root}/scope/link-in.wav?token=" + token + "\n\n",
      "GET /asset/{root}/scope/outside-folder/secret.wav?token=" + token + "\n\n",
      "GET /asset/{root}/scope/../outside/secret.wav?token=" + token + "\n\n",
      "GET /asset/{root}/scope-twin/take.wav?token=" + token + "\n\n",
      "GET /asset/{root}/scope/missing.wav?token=" + token + "\n\n",
      "GET /asset/scope/take.wav?token=" + token + "\n\n",
      "GET /bridge?window=main&token=" + token + "\n" + origin + "\n" + call,
      "GET /bridge?window=gone&token=" + token + "\n" + origin + "\n" + call,
      "GET /bridge?window=main&token=" + token + "\nOrigin: http://127.0.0.1:4322\n\n" + call,
      "GET /bridge?window=main\n" + origin + "\n" + call,
      "GET /other?window=main&token=" + token + "\n" + origin + "\n" + call,
      "GET /bridge?window=settings&token=" + token + "\n" + origin + "\n" +
          R"({"id":2,"call":{"a":1,"a":[true,null,"x"]}})",
      "GET /\n\n" + std::string(R"({"call":{"kind":"invoke"}})"),
      "GET /\n\n" + std::string(R"({"id":-1,"call":"text"})"),
      "GET /\n\n" + std::string(R"({"id":3})"),
  };
}

// One byte for the command (its index in the table, the top bit for a raw call), then the JSON.
Seeds command_arguments() {
  struct Call {
    const char* name;
    const char* args;
    bool raw = false;
  };
  const std::vector<Call> calls = {
      {"meeting_get", R"({"id":"m1"})"},
      {"meeting_get", R"({"id":7})"},
      {"meeting_get", "{}"},
      {"meeting_get", R"({"id":"a","id":"b"})"},
      {"meeting_record_start", R"({"systemAudio":true,"mode":"notes","microphone":null})"},
      {"meeting_record_start", R"({"systemAudio":false,"mode":"notes","microphone":false})"},
      {"copy_speech_recovery", R"({"sessionId":7})"},
      {"copy_speech_recovery", R"({"sessionId":-1})"},
      {"copy_speech_recovery", R"({"sessionId":1.5})"},
      {"resize_tray_popover", R"({"width":320,"height":480.5})"},
      {"resize_tray_popover", R"({"width":"320","height":480})"},
      {"meeting_set_speaker_name", R"({"id":"m","speakerId":"s1","name":"Ada"})"},
      {"meeting_tag_turns", R"({"id":"m","turnIndexes":[0,2,5],"name":"Ada"})"},
      {"meeting_set_tags", R"({"id":"m","tags":["a","b"]})"},
      {"set_visualizer_glass_regions", R"({"regions":[]})"},
      {"set_visualizer_glass_regions",
       R"({"regions":[{"id":"a","x":1,"y":2,"width":3,"height":4,"viewportHeight":5,"cornerRadius":6}]})"},
      {"set_visualizer_glass_regions",
       R"({"regions":[{"id":"a","x":1,"y":2,"width":3,"height":4,"viewportHeight":5}]})"},
      {"set_visualizer_hit_region",
       R"({"region":{"x":1,"y":2,"width":3,"height":4,"viewportWidth":5,"viewportHeight":6}})"},
      {"set_visualizer_hit_region", R"({"region":null})"},
      {"arm_follow_up", R"({"turns":[{"role":"user","content":"hi"}]})"},
      {"update_account_gate",
       R"({"config":{"nativeBroker":true,"supabaseUrl":"https://x","anonKey":"k","accessToken":"t","expiresAt":5,"userId":"u","sondrelApiUrl":"https://api","sondrelCapability":"c"}})"},
      {"update_account_gate", R"({"config":[false,null,null,null,null,null,null,null]})"},
      {"native_auth_account_operation", R"({"operation":"delete","body":{"a":[1,{"b":null}]}})"},
      {"native_auth_client_log", R"({"stage":"login","code":"ok","ms":12})"},
      {"offline_start", R"({"pack":"en","download":true})"},
      {"meeting_set_action_done", R"({"id":"m","index":1,"done":true})"},
      {"detect_hotkey_conflicts", R"({"hotkeys":["Control+Space","Super+L"]})"},
      {"handle_focused_window_hotkey", R"({"role":"dictate","pressed":true})"},
      {"sync_native_window_chrome", R"({"chromeTheme":"dark","transparency":0.5})"},
      {"quit_app", "null"},
      {"system_settings_open", R"({"anything":[1,2]})"},
      {"meeting_save_file", "RIFF....WAVE", true},
      {"meeting_get", R"({"id":"m1"})", true},
  };
  std::span<const sondrel::bridge::CommandSpec> table = sondrel::bridge::command_table();
  Seeds seeds;
  for (const Call& call : calls) {
    for (size_t i = 0; i < table.size(); ++i) {
      if (table[i].name != call.name) continue;
      seeds.push_back(std::string(1, static_cast<char>(i | (call.raw ? 0x80 : 0))) + call.args);
    }
  }
  return seeds;
}

Seeds hotkey() {
  return {
      "Control+Alt+Space",
      "  Control + Alt\t+ Space ",
      "\u00a0Control+\u3000Alt+Space",
      "control+alt+space",
      "Control+Alt",
      "Space",
      "",
      "+++",
      "++Control++A+",
      "ControlLeft+Control+A",
      "LeftAlt+Space",
      "Super+A",
      "ControlLeft+Shift",
      "Fn+A",
      "CapsLock+Space",
      "Shift+Shift+A",
      "A+Control",
      "A+B",
      "MetaRight+Digit1",
      "OptionLeft+F13",
      "RightShift+KeyA",
      "ctrl + option + SPACE",
      "Super+Shift+KeyA",
      "Meta+a",
      "Cmd+Digit1",
      "Shift+F13",
      "F24",
      "Control+Return",
      "Control+ArrowUp",
      "Control+,",
      "Shift+Alt+Control+Shift+Esc",
      "Control+Shift+!",
      "Shift+?",
      "Alt+Shift+~",
      "Control+Shift+\"",
      "Control+PrintScreen",
      "Alt+Pause",
      "Super+ContextMenu",
      "Control+ScrollLock",
      "Control+F25",
      "Control+KeyAB",
      "Control+\u00e9",
  };
}

Seeds realtime_response() {
  return {
      R"({"message_type":"partial_transcript","text":"hi","n":3})",
      R"({"message_type":"error","error":null,"session_id":"s1","detail":{"a":[1]}})",
      R"({"message_type":"committed_transcript","text":"Hello there.","session_id":"s2"})",
      R"({"message_type":"session_started","session_id":"s3","config":{"sample_rate":16000,"b":true,"a":null}})",
      R"({"message_type":7})",
      R"({"message_type":"partial_transcript","text":5})",
      R"({"message_type":"a","text":"x","text":"y"})",
      R"({"message_type":"a"} trailing)",
      R"(["message_type"])",
      R"({"text":"no type"})",
  };
}

// Each is read both as the settings file and as "recent.jsonl".
Seeds stored_files() {
  return {
      R"({"soundEffects": false, "note": null})",
      R"({"a": 2, "b": [true]})",
      R"({"language":"de","recentRetention":"off","hotkeys":{"dictate":"Control+Space"},"n":1.5e300,"big":18446744073709551615,"neg":-9223372036854775808})",
      "[1,2]",
      "not json",
      "",
      R"({"id":"1-5","createdAtMs":5,"owner":"u","mode":"dictate","text":"hi","appName":null,"pasted":true,"reason":null})",
      R"({"id":"2-5","createdAtMs":5,"mode":"dictate","text":"t","pasted":false,"x":[1]})"
      "\r\n"
      R"({"id":"3-5","createdAtMs":5,"owner":null,"mode":"m","text":"t","pasted":true})"
      "\n"
      R"(["4-5",5,null,"translate","hola",null,false,"Translation failed"])"
      "\n",
      R"({"id":"5-5","createdAtMs":5,"mode":"m","text":"t"})"
      "\n"
      R"({"id":"6-5","createdAtMs":5,"owner":7,"mode":"m","text":"t","pasted":true})"
      "\n"
      R"({"id":"7-5","createdAtMs":-5,"mode":"m","text":"t","pasted":true})"
      "\n"
      R"({"id":"8-5","id":"8-6","createdAtMs":5,"mode":"m","text":"t","pasted":true})",
      R"({"id":"12-100","createdAtMs":100,"owner":"u1","mode":"dictate","text":"Hi \"there\"","appName":"Slack","pasted":true,"reason":null})"
      "\n\n\xff\n",
  };
}

Seeds json_reader() {
  return {
      R"({"name":"a","label":null,"children":[["b",null,1,2,-3,0.5,true,[],{}]]})",
      R"([1,-1,1.5e-7,1e16,"\u00e9\ud83d\ude00",true,false,null,{"a":{"a":[]}}])",
      R"({"name":"x","name":"y"})",
      "\xef\xbb\xbf{}",
  };
}

Seeds markdown() {
  return {
      "",
      "a\r\nb\rc",
      "> quoted\n> text",
      "text\n| a | b |\n|---|---|",
      "# Hi#\n## Title ##\n#Title\n####### x",
      "Title\n---\n***\n* * *",
      "- one\n  - two\n    1. three\n\n**bold** _it_ `code` [link](https://x)",
      "| a | b |\n|---|:-:|\n| **1** | `2` |",
  };
}

// WAV images: 16-bit mono and stereo, the extensible form, float and 8-bit, an odd-sized chunk
// before the data, and cut or lying ones.
Seeds wav_reader() {
  auto le = [](uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  auto wav = [&](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 const std::string& data, const std::string& extra = "") {
    std::string fmt = le(tag, 2) + le(channels, 2) + le(rate, 4) +
                      le(uint64_t{rate} * channels * bits / 8, 4) + le(channels * bits / 8, 2) +
                      le(bits, 2);
    if (tag == 0xFFFE) {
      fmt += le(22, 2) + le(bits, 2) + le(7, 4) + le(1, 2) +
             std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string body =
        "WAVEfmt " + le(fmt.size(), 4) + fmt + extra + "data" + le(data.size(), 4) + data;
    return "RIFF" + le(body.size(), 4) + body;
  };
  const std::string samples("\x10\x00\xf0\xff\x00\x40\x00\xc0", 8);
  const std::string mono = wav(1, 1, 16000, 16, samples);
  return {
      mono,
      wav(1, 2, 48000, 16, samples),
      wav(0xFFFE, 3, 44100, 16, samples + samples.substr(0, 4)),
      wav(3, 1, 16000, 32, samples),
      wav(1, 1, 8000, 8, samples),
      wav(1, 1, 16000, 16, samples, "LIST" + le(3, 4) + std::string("abc\0", 4)),
      wav(1, 2, 16000, 16, samples.substr(0, 6)),
      mono.substr(0, mono.size() - 3),
      mono.substr(0, 30),
      "RIFF" + le(0xFFFFFFF0u, 4) + mono.substr(8),
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const std::map<std::string, Seeds> targets = {
      {"sign_in_callback", sign_in_callback()},
      {"fixed_port_callback", fixed_port_callback()},
      {"browser_routes", browser_routes()},
      {"command_arguments", command_arguments()},
      {"hotkey", hotkey()},
      {"realtime_response", realtime_response()},
      {"stored_files", stored_files()},
      {"json_reader", json_reader()},
      {"markdown", markdown()},
      {"wav_reader", wav_reader()},
  };
  for (const auto& [target, seeds] : targets) {
    fs::path folder = fs::path(argv[1]) / target;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream(folder / std::to_string(i), std::ios::binary) << seeds[i];
    }
  }
  return 0;
}
