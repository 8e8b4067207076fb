#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_commands.hpp"
#include "app/app_entry.hpp"
#include "app/dictation_services.hpp"
#include "app/hotkey_services.hpp"
#include "app/import_services.hpp"
#include "app/offline_services.hpp"
#include "app/run_app.hpp"
#include "app/shell_choice.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/startup_marks.hpp"
#include "desktop/desktop_services.hpp"
#include "dictation/dictation_session.hpp"
#include "dictation/input_devices.hpp"
#include "import/import_commands.hpp"
#include "meeting_audio/audio_worker.hpp"
#include "meeting_recorder/live/live_transcript.hpp"
#include "meeting_recorder/live_cloud_session.hpp"
#include "meeting_recorder/live_meeting.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "meeting_recorder/recorder_commands.hpp"
#include "meeting_recorder/recorder_hooks.hpp"
#include "meeting_sync/sync_engine.hpp"
#include "meetings/audio_retention.hpp"
#include "meetings/meeting_file_commands.hpp"
#include "meetings/meeting_library.hpp"
#include "meetings/meeting_store.hpp"
#include "offline/engine.hpp"
#include "offline/offline_lifecycle.hpp"
#include "platform/linux/libsecret_store.hpp"
#include "platform/linux/mpris_media_sessions.hpp"
#include "platform/linux/pulse_audio.hpp"
#include "platform/linux/system_time_zone.hpp"
#include "platform/linux/tesseract_ocr_engine.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "platform/linux/x11_foreground_window.hpp"
#include "platform/linux/x11_primary_selection.hpp"
#include "platform/linux/xrandr_monitors.hpp"
#include "platform/linux/xrecord_keyboard_hook.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "platform/unavailable_services.hpp"
#include "screen_hints/screen_hints.hpp"
#include "screen_hints/screen_hints_commands.hpp"
#include "shell/browser/browser_shell.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/linux_desktop.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/web_renderer.hpp"
#include "shell/web/app_context.hpp"
#include "shell/web/embedded_files.hpp"
#include "updater/self_update.hpp"
#include "updater/updater_facility.hpp"

namespace {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string current_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// The browser shell shares the desktop shell's instance socket: one instance per user, whichever
// shell it runs in.
sondrel::shell::browser::BrowserShellOptions browser_options(
    const sondrel::shell::web::AppContext& context, std::filesystem::path data_folder,
    std::vector<std::string> launch_args) {
  using namespace sondrel;
  shell::browser::BrowserShellOptions options;
  options.context = &context;
  options.data_folder = std::move(data_folder);
  // A browser page cannot start the system browser for sign-in; tests name a program that
  // stands in for it.
  if (std::optional<std::string> opener = environment_variable("SONDREL_BROWSER_URL_OPENER");
      opener && !opener->empty()) {
    options.open_command = {*opener};
  }
  options.claim_single_instance = [launch_args = std::move(launch_args)](
                                      shell::browser::BrowserShellOptions::LaunchHandler on_launch)
      -> Result<std::shared_ptr<void>> {
    std::filesystem::path folder =
        SONDREL_TRY(shell::gtk::private_runtime_folder(environment_variable, kAppIdentifier));
    shell::gtk::InstanceClaim claim = SONDREL_TRY(shell::gtk::claim_single_instance(
        folder / shell::gtk::kInstanceSocketName, {launch_args, current_folder()},
        [on_launch = std::move(on_launch)](shell::gtk::LaunchMessage launch) {
          on_launch(std::move(launch.args), std::move(launch.cwd));
        }));
    return std::shared_ptr<void>(std::move(claim.listener));
  };
  return options;
}

// The platform services of the dictation road. Each X11 backend that cannot be opened (the
// browser shell runs without a display too) leaves its stand-in, with one line saying so.
struct DictationBackends {
  sondrel::platform::linux_desktop::PulseAudioHost audio_host;
  sondrel::platform::linux_desktop::PulseSoundPlayer sound_player;
  sondrel::platform::linux_desktop::MprisMediaSessions media_sessions;
  sondrel::platform::UnavailableClipboard no_clipboard;
  sondrel::platform::UnavailableKeyInjector no_key_injector;
  sondrel::platform::UnavailableForegroundWindow no_foreground_window;
  sondrel::platform::UnavailableSelectionReader no_selection_reader;
  std::unique_ptr<sondrel::platform::linux_desktop::X11Clipboard> clipboard;
  std::unique_ptr<sondrel::platform::linux_desktop::XTestKeyInjector> key_injector;
  std::unique_ptr<sondrel::platform::linux_desktop::XrandrMonitors> monitors;
  std::unique_ptr<sondrel::platform::linux_desktop::X11ForegroundWindow> foreground_window;
  std::unique_ptr<sondrel::platform::linux_desktop::X11PrimarySelection> primary_selection;

  // `injected_keys` is the keyboard hook's log, so the hook knows the pastes' keys as ours.
  explicit DictationBackends(
      std::shared_ptr<sondrel::platform::linux_desktop::InjectedKeyLog> injected_keys) {
    using namespace sondrel;
    using namespace sondrel::platform::linux_desktop;
    auto opened = [](auto result, std::string_view what, auto& slot) {
      if (result) {
        slot = std::move(*result);
      } else {
        log_failure("Startup", std::string(what) + " unavailable: " + result.error().message);
      }
    };
    opened(X11Clipboard::open(), "X11 clipboard", clipboard);
    opened(X11PrimarySelection::open(), "X11 primary selection", primary_selection);
    opened(XTestKeyInjector::open(std::move(injected_keys)), "XTest key injection", key_injector);
    opened(XrandrMonitors::open(), "XRandR monitors", monitors);
    if (monitors) {
      opened(X11ForegroundWindow::open(*monitors, environment_variable), "X11 foreground window",
             foreground_window);
    }
  }

  sondrel::app::DictationPlatform platform() {
    using namespace sondrel;
    return {
        .clipboard = clipboard ? static_cast<platform::Clipboard&>(*clipboard) : no_clipboard,
        .key_injector =
            key_injector ? static_cast<platform::KeyInjector&>(*key_injector) : no_key_injector,
        .foreground_window = foreground_window
                                 ? static_cast<platform::ForegroundWindow&>(*foreground_window)
                                 : no_foreground_window,
        .terminal_selection = primary_selection
                                  ? static_cast<platform::SelectionReader&>(*primary_selection)
                                  : no_selection_reader,
        .audio_host = audio_host,
        .sound_player = sound_player,
        .media_sessions = media_sessions,
    };
  }
};

// What self-update asks of the rest of the application.
class AppUpdaterHooks final : public sondrel::updater::UpdaterHooks {
 public:
  AppUpdaterHooks(sondrel::app::DictationServices& dictation,
                  sondrel::meeting_recorder::LiveMeetingSlot& live_meeting,
                  sondrel::import::ActiveImport& import_slot)
      : dictation_(dictation), live_meeting_(live_meeting), import_slot_(import_slot) {}

  // Before the run; null in the browser shell, which has no tray.
  void set_desktop(sondrel::desktop::DesktopServices* desktop) { desktop_ = desktop; }
  bool restart_requested() const { return restart_requested_; }

  bool is_dictation_recording() override { return dictation_.is_dictation_recording(); }
  bool is_meeting_recording() override { return live_meeting_.is_meeting_recording(); }
  bool import_in_progress() override { return import_slot_.import_in_progress(); }
  void schedule_tray_badge(sondrel::shell::Shell& shell) override {
    if (desktop_ != nullptr) desktop_->schedule_tray_badge(shell);
  }
  // The shell quits as usual (windows closed, the instance socket released, settings saved);
  // main then starts the installed version in this process.
  void request_restart(sondrel::shell::Shell& shell) override {
    restart_requested_ = true;
    shell.exit(0);
  }

 private:
  sondrel::app::DictationServices& dictation_;
  sondrel::meeting_recorder::LiveMeetingSlot& live_meeting_;
  sondrel::import::ActiveImport& import_slot_;
  sondrel::desktop::DesktopServices* desktop_ = nullptr;
  std::atomic<bool> restart_requested_{false};
};

// The meeting store asks the live-meeting slot whether a meeting records, the import slot
// whether it imports, and meeting sync for background passes and this computer's device; meeting
// AI keeps its stand-in.
class AppMeetingStoreHooks final : public sondrel::meetings::AudioRetentionHooks {
 public:
  AppMeetingStoreHooks(sondrel::meetings::MeetingAudioQueue& audio_queue,
                       sondrel::meeting_recorder::LiveMeetingSlot& live_meeting,
                       sondrel::import::ActiveImport& import_slot)
      : AudioRetentionHooks(audio_queue), live_meeting_(live_meeting), import_slot_(import_slot) {}
  bool recorder_has_meeting(std::string_view meeting_id) override {
    return live_meeting_.recorder_has_meeting(meeting_id);
  }
  bool import_has_meeting(std::string_view meeting_id) override {
    return import_slot_.import_has_meeting(meeting_id);
  }
  void schedule_meetings_sync(sondrel::shell::Shell* app) override {
    if (sync_ != nullptr) sync_->schedule_meetings_sync(app);
  }
  std::optional<sondrel::meetings::AudioDevice> this_computer_device(
      sondrel::shell::Shell* app) override {
    if (sync_ == nullptr) return std::nullopt;
    return sync_->local_audio_device(app);
  }
  // Once the engine exists; before the run starts.
  void attach_sync(sondrel::meeting_sync::MeetingSync& sync) { sync_ = &sync; }

 private:
  sondrel::meeting_recorder::LiveMeetingSlot& live_meeting_;
  sondrel::import::ActiveImport& import_slot_;
  sondrel::meeting_sync::MeetingSync* sync_ = nullptr;
};

// What screen hints look through: the X11 desktop's windows whenever a display opens (in either
// shell; without one no window is ever found), and Tesseract.
struct ScreenHintsBackends {
  sondrel::platform::UnavailableDesktopWindows no_windows;
  std::unique_ptr<sondrel::platform::linux_desktop::X11DesktopWindows> x11_windows;
  sondrel::platform::linux_desktop::TesseractOcrEngine ocr{environment_variable};

  ScreenHintsBackends() {
    auto opened = sondrel::platform::linux_desktop::X11DesktopWindows::open();
    if (opened) {
      x11_windows = std::move(*opened);
    } else {
      sondrel::log_failure("Startup", "X11 desktop windows unavailable: " + opened.error().message);
    }
  }
  sondrel::platform::DesktopWindows& windows() {
    return x11_windows ? static_cast<sondrel::platform::DesktopWindows&>(*x11_windows) : no_windows;
  }
};

// The live transcript of a "cloud" recording: realtime speech sessions opened with the signed-in
// account's live tokens, on the same speech service as dictation.
sondrel::Task<void> run_app_cloud_phase(
    sondrel::app::Core& core, sondrel::shell::Shell* app,
    sondrel::meeting_recorder::ChannelReceiver<sondrel::meeting_recorder::Chunk> chunks,
    sondrel::meeting_recorder::LiveTranscriptOutput& output) {
  if (app == nullptr) {
    co_await sondrel::meeting_recorder::drain_live_chunks(core.runtime, std::move(chunks));
    co_return;
  }
  const sondrel::meeting_recorder::CloudLiveDeps deps{.runtime = core.runtime,
                                                      .clock = core.clock(),
                                                      .gate = *core.account_gate,
                                                      .app = *app,
                                                      .speech_base = core.service_urls().speech,
                                                      .open_socket = {}};
  co_await sondrel::meeting_recorder::run_cloud_live_phase(deps, chunks, output);
}

// The recorder's neighbours: the account, the dictation, the offline engine, the import slot,
// the screen-hints watcher and the live transcription answer for real; the recorder window is a
// stand-in until it exists.
class AppRecorderHooks final : public sondrel::meeting_recorder::AbsentRecorderNeighbours {
 public:
  AppRecorderHooks(sondrel::meetings::MeetingStore& store,
                   sondrel::meeting_recorder::LiveMeetingSlot& slot, sondrel::app::Core& core,
                   sondrel::app::DictationServices& dictation, ScreenHintsBackends& hints)
      : core_(core),
        dictation_(dictation),
        hints_(hints),
        local_transcriber_(*core.offline),
        live_tasks_(
            {.store = &store,
             .slot = &slot,
             .runtime = &core.runtime,
             .local = &local_transcriber_,
             .summary = &summary_,
             .cloud_phase =
                 [&core](
                     sondrel::shell::Shell* app,
                     sondrel::meeting_recorder::ChannelReceiver<sondrel::meeting_recorder::Chunk>
                         chunks,
                     sondrel::meeting_recorder::LiveTranscriptOutput& output) {
                   return run_app_cloud_phase(core, app, std::move(chunks), output);
                 }}) {}
  std::unique_ptr<sondrel::meeting_recorder::ScreenHintsHandle> start_screen_hints(
      sondrel::shell::Shell* app, const std::string& meeting_id,
      std::shared_ptr<sondrel::meeting_recorder::LevelHistory> level_history,
      std::shared_ptr<sondrel::meeting_recorder::NameSightings> name_sightings) override {
    return sondrel::screen_hints::start_screen_hints(
        app, meeting_id, std::move(level_history), std::move(name_sightings),
        {.windows = &hints_.windows(), .ocr = &hints_.ocr, .clock = &core_.clock()});
  }
  std::optional<std::string> current_account_user_id() override {
    return core_.account_gate->current_account_user_id();
  }
  bool dictation_mic_active() override {
    sondrel::dictation::DictationSession* session = dictation_.session();
    return session != nullptr && session->dictation_mic_active();
  }
  bool offline_is_ready() override { return core_.offline->offline_is_ready(); }
  sondrel::meeting_recorder::LocalActivityGuard acquire_local_activity(
      sondrel::shell::Shell* app) override {
    if (app == nullptr) return nullptr;
    return std::make_shared<sondrel::offline::LocalActivityGuard>(
        sondrel::offline::acquire_local_activity(*core_.offline, *app));
  }
  bool import_in_progress() override { return core_.import_slot.import_in_progress(); }
  void run_live_transcript(sondrel::meeting_recorder::LiveTranscriptStart start) override {
    live_tasks_.run_live_transcript(std::move(start));
  }
  void wait_for_live_tasks() { live_tasks_.wait_for_live_tasks(); }

 private:
  sondrel::app::Core& core_;
  sondrel::app::DictationServices& dictation_;
  ScreenHintsBackends& hints_;
  sondrel::meeting_recorder::EngineLocalTranscriber local_transcriber_;
  sondrel::meeting_recorder::StandInMeetingSummaryStarter summary_;
  sondrel::meeting_recorder::LiveTranscriptTasks live_tasks_;
};

// The dictation's objects live while the shell does; a meeting still recording when the run
// ends is stopped and finished first, while the shell its threads report to is still there.
class AppShellServices final : public sondrel::app::ShellServices {
 public:
  AppShellServices(sondrel::app::DictationServices& dictation,
                   sondrel::meeting_recorder::RecorderCommands& recorder,
                   AppRecorderHooks& recorder_hooks)
      : dictation_(dictation), recorder_(recorder), recorder_hooks_(recorder_hooks) {}
  void attach_shell_services(sondrel::shell::Shell& shell) override {
    shell_ = &shell;
    dictation_.attach(shell);
  }
  void detach_shell_services() override {
    recorder_.meeting_record_stop(shell_);
    recorder_hooks_.wait_for_live_tasks();
    dictation_.detach();
  }

 private:
  sondrel::app::DictationServices& dictation_;
  sondrel::meeting_recorder::RecorderCommands& recorder_;
  AppRecorderHooks& recorder_hooks_;
  sondrel::shell::Shell* shell_ = nullptr;
};

// The application as it ships: the core on its services, in the shell the environment calls for.
int run_application(int argc, char** argv) {
  using namespace sondrel;
  Result<std::filesystem::path> data_folder = Paths(environment_variable).data_dir();
  if (!data_folder) {
    log_failure("Startup", "no application data folder: " + data_folder.error().message);
    return app::kFatalExitCode;
  }
  shell::web::AppContext context;
  app::CoreEnvironment environment;
  environment.secret_store = std::make_shared<platform::linux_desktop::LibsecretStore>();
  environment.time_zone = std::make_shared<platform::linux_desktop::SystemTimeZone>();
  app::Core core(std::move(environment));
  app::ContextConfiguration configuration(context, shell::web::embedded_web_files(), *data_folder);
  app::register_app_commands(core);
  app::RegistryDispatch dispatch(core.commands);
  // The keyboard hook consults the same log the key injector writes.
  auto injected_keys = std::make_shared<platform::linux_desktop::InjectedKeyLog>();
  platform::linux_desktop::XRecordKeyboardHook keyboard_hook(injected_keys);
  app::HotkeyServices hotkeys(core, keyboard_hook);
  app::register_hotkey_commands(core.commands, hotkeys);
  DictationBackends backends(injected_keys);
  dictation::register_input_device_commands(core.commands, backends.audio_host);
  app::DictationServices dictation(core, hotkeys, backends.platform());
  // The meeting library and the recorder, which records at most one meeting at a time; audio
  // retention queues the audio finishing worker after every pass.
  meeting_recorder::LiveMeetingSlot live_meeting;
  meeting_audio::MeetingAudioWorker meeting_audio_worker;
  AppMeetingStoreHooks meeting_hooks(meeting_audio_worker, live_meeting, core.import_slot);
  meetings::MeetingStore meeting_store(
      {.paths = Paths(environment_variable), .clock = &core.clock(), .hooks = &meeting_hooks});
  meeting_hooks.attach(meeting_store);
  meeting_audio_worker.attach(meeting_store);
  // A sweep still running at exit ends before the store goes (declared after it, so destroyed
  // first).
  struct AudioWorkerDrain {
    meeting_audio::MeetingAudioWorker& worker;
    ~AudioWorkerDrain() { worker.wait_until_idle(); }
  } audio_worker_drain{meeting_audio_worker};
  meeting_sync::MeetingSync meeting_sync(
      {.runtime = &core.runtime,
       .clock = &core.clock(),
       .auth = core.native_auth,
       .current_account_user_id =
           [gate = core.account_gate] { return gate->current_account_user_id(); },
       .store = &meeting_store,
       .shared = &core.meeting_sync});
  meeting_hooks.attach_sync(meeting_sync);
  meeting_sync::register_meetings_sync_command(core.commands, meeting_sync);
  meetings::MeetingLibrary meeting_library(meeting_store);
  meetings::register_meeting_commands(core.commands, meeting_library, [gate = core.account_gate] {
    return gate->current_account_user_id();
  });
  ScreenHintsBackends screen_hints_backends;
  screen_hints::register_screen_hints_commands(core.commands, screen_hints_backends.windows());
  AppRecorderHooks recorder_hooks(meeting_store, live_meeting, core, dictation,
                                  screen_hints_backends);
  meeting_recorder::AudioRecorderThreads recorder_threads({.audio_host = &backends.audio_host,
                                                           .files = &meeting_store.files(),
                                                           .clock = &core.clock(),
                                                           .slot = &live_meeting,
                                                           .hooks = &recorder_hooks});
  meeting_recorder::RecorderCommands recorder_commands(
      {.store = &meeting_store,
       .slot = &live_meeting,
       .hooks = &recorder_hooks,
       .threads = &recorder_threads,
       .clock = &core.clock(),
       .time_zone = core.environment.time_zone.get()});
  meeting_recorder::register_recorder_commands(core.commands, recorder_commands);
  // The import of recordings from files; meeting summaries are not built yet (a stand-in).
  app::StandInMeetingSummary meeting_summary;
  const import::ImportServices import_services = app::make_import_services(
      core, {.store = &meeting_store,
             .dictation = &dictation,
             .live_meeting =
                 [&live_meeting] {
                   return import::LiveMeetingState{.live = live_meeting.holds_unstopped_meeting(),
                                                   .stopping = false};
                 },
             .apply_audio_retention =
                 [&meeting_hooks](shell::Shell* app, const std::string& user_id) {
                   meeting_hooks.apply_audio_retention(app, user_id);
                 },
             .summary = &meeting_summary});
  import::register_import_commands(core.commands, import_services);
  AppShellServices shell_services(dictation, recorder_commands, recorder_hooks);
  meetings::register_meeting_file_commands(
      core.commands, meeting_store, core.runtime,
      [gate = core.account_gate] { return gate->current_account_user_id(); });
  std::vector<std::string> launch_args(argv, argv + argc);

  const shell::web::UpdaterSettings update_settings = shell::web::build_updater_settings();
  auto update_hooks = std::make_shared<AppUpdaterHooks>(dictation, live_meeting, core.import_slot);
  updater::LinuxUpdaterOptions facility_options;
  facility_options.runtime = &core.runtime;
  facility_options.endpoint = [&core] {
    return core.service_urls().update + "/updates/{{target}}.json";
  };
  facility_options.public_key = update_settings.public_key;
  facility_options.current_version = std::string(shell::web::kProductVersion);
  auto update_facility =
      std::make_shared<updater::LinuxUpdaterFacility>(std::move(facility_options));
  updater::SelfUpdate self_update({
      .runtime = &core.runtime,
      .clock = &core.clock(),
      .facility = update_facility,
      .hooks = update_hooks,
      .development_build = shell::web::is_development_update_key(update_settings.public_key),
  });
  self_update.register_commands(core.commands);

  const app::ShellBackend backend = app::choose_shell_backend(environment_variable);

  // The tray, overlay placement, chrome and the platform's answers to the web UI, in the
  // desktop shell only.
  std::unique_ptr<shell::gtk::LinuxDesktop> linux_desktop;
  std::unique_ptr<desktop::DesktopServices> desktop_services;
  // Not the core's desktop integration: in a browser there is no tray or overlay placement.
  std::unique_ptr<desktop::DesktopServices> browser_desktop;
  if (backend == app::ShellBackend::kGtk) {
    Result<std::unique_ptr<shell::gtk::LinuxDesktop>> opened =
        shell::gtk::LinuxDesktop::open(environment_variable);
    if (opened) {
      linux_desktop = std::move(*opened);
      desktop_services =
          std::make_unique<desktop::DesktopServices>(core, linux_desktop->backends());
      desktop_services->register_commands();
      update_hooks->set_desktop(desktop_services.get());
      // Escape cancels a dictation only while the overlay takes input.
      desktop_services->overlay().on_interactive_changed(
          [&core](bool interactive) { core.modules.hotkeys->set_escape_armed(interactive); });
      desktop::VisualizerOverlay& overlay = desktop_services->overlay();
      dictation.set_overlay_repair({
          .reset_interaction =
              [&overlay](shell::Shell& shell) {
                (void)overlay.set_visualizer_interactive(shell, false);
              },
          // After a wake the overlay comes back from the compiled configuration if it is gone.
          // The configuration is read then: setup builds it after this point.
          .rebuild_window =
              [&overlay, &context](shell::Shell& shell) {
                std::optional<shell::WindowConfig> overlay_config;
                for (const shell::WindowConfig& window : context.windows) {
                  if (window.label == desktop::kVisualizerLabel) overlay_config = window;
                }
                overlay.rebuild_visualizer_window(shell, overlay_config);
              },
      });
    } else {
      log_failure("Startup", "no desktop services: " + opened.error().message);
    }
  } else {
    // A tab has no tray and no overlay to place; what needs no display is there all the same.
    linux_desktop = shell::gtk::LinuxDesktop::open_without_display(
        environment_variable, {.advanced_hotkeys = backends.key_injector != nullptr,
                               .fn_hotkey = false,
                               .rich_clipboard = backends.clipboard != nullptr,
                               .media_control = true,
                               .taskbar_visibility = false});
    browser_desktop = std::make_unique<desktop::DesktopServices>(core, linux_desktop->backends());
    browser_desktop->register_display_free_commands();
  }

  app::OfflineEngineModule offline_engine(*core.offline);
  app::install_app_modules(core, {.shell_services = &shell_services,
                                  .dictation = &dictation,
                                  .dictation_reset = &dictation,
                                  .session_caches = &dictation,
                                  .recent_history = &dictation,
                                  .updater = &self_update,
                                  .desktop = desktop_services.get(),
                                  .hotkeys = &hotkeys,
                                  .offline_engine = &offline_engine,
                                  .configuration = &configuration,
                                  .commands = &dispatch});

  const std::vector<std::string> restart_args = launch_args;
  int code = app::kFatalExitCode;
  switch (backend) {
    case app::ShellBackend::kGtk: {
      shell::gtk::GtkShellBuilder builder({.context = &context,
                                           .data_folder = *data_folder,
                                           .launch_args = std::move(launch_args)});
      code = app::run_app_with(core, builder);
      break;
    }
    case app::ShellBackend::kBrowser: {
      shell::browser::BrowserShellBuilder builder(
          browser_options(context, *data_folder, std::move(launch_args)));
      code = app::run_app_with(core, builder);
      break;
    }
  }
  if (update_hooks->restart_requested()) {
    // The shell is gone; the new version takes this process over, or the failure was logged.
    update_facility->restart(restart_args);
    return 0;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  sondrel::startup_mark("main");
  sondrel::shell::gtk::prefer_shared_memory_rendering_without_gpu();
  return sondrel::app::app_entry(argc, argv, run_application);
}
