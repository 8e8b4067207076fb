#include "bridge/command_table.hpp"

#include <algorithm>
#include <array>

namespace sondrel::bridge {
namespace {

// Arguments in reading order.
constexpr ArgSpec k_resize_tray_popover[] = {{"width", ArgKind::kNumber},
                                             {"height", ArgKind::kNumber}};
constexpr ArgSpec k_close_permission_guide[] = {{"returnToSondrel", ArgKind::kBoolean}};
constexpr ArgSpec k_sync_native_window_chrome[] = {{"chromeTheme", ArgKind::kText},
                                                   {"transparency", ArgKind::kNumber}};
constexpr ArgSpec k_request_platform_permission[] = {{"permissionId", ArgKind::kText}};
constexpr ArgSpec k_get_home_app_icon[] = {{"name", ArgKind::kText}};
constexpr ArgSpec k_visualizer_notch_busy[] = {{"busy", ArgKind::kBoolean}};
constexpr ArgSpec k_set_visualizer_interactive[] = {{"interactive", ArgKind::kBoolean}};
constexpr ArgSpec k_set_visualizer_hit_region[] = {{"region", ArgKind::kOptionalRecord}};
constexpr ArgSpec k_set_visualizer_glass_regions[] = {{"regions", ArgKind::kRecordList}};
constexpr ArgSpec k_handle_focused_window_hotkey[] = {{"role", ArgKind::kText},
                                                      {"pressed", ArgKind::kBoolean}};
constexpr ArgSpec k_detect_hotkey_conflicts[] = {{"hotkeys", ArgKind::kTextList}};
constexpr ArgSpec k_copy_speech_recovery[] = {{"sessionId", ArgKind::kUnsigned}};
constexpr ArgSpec k_record_dictation_mark[] = {{"name", ArgKind::kText}};
constexpr ArgSpec k_recent_copy[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_arm_follow_up[] = {{"turns", ArgKind::kRecordList}};
constexpr ArgSpec k_update_account_gate[] = {{"config", ArgKind::kRecord}};
constexpr ArgSpec k_native_auth_begin_login[] = {{"provider", ArgKind::kText}};
constexpr ArgSpec k_native_auth_get_summary[] = {{"timeZone", ArgKind::kText}};
constexpr ArgSpec k_native_auth_account_operation[] = {{"operation", ArgKind::kText},
                                                       {"body", ArgKind::kAnyJson}};
constexpr ArgSpec k_native_auth_client_log[] = {
    {"stage", ArgKind::kText}, {"code", ArgKind::kText}, {"ms", ArgKind::kUnsigned}};
constexpr ArgSpec k_offline_start[] = {{"pack", ArgKind::kText},
                                       {"download", ArgKind::kBoolean},
                                       {"forMeetings", ArgKind::kOptionalBoolean}};
constexpr ArgSpec k_offline_set_keep_ready[] = {{"enabled", ArgKind::kBoolean}};
constexpr ArgSpec k_offline_remove_pack[] = {{"pack", ArgKind::kText}};
constexpr ArgSpec k_offline_show_notice[] = {{"message", ArgKind::kText}};
constexpr ArgSpec k_meeting_get[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_set_title[] = {{"id", ArgKind::kText}, {"title", ArgKind::kText}};
constexpr ArgSpec k_meeting_set_tags[] = {{"id", ArgKind::kText}, {"tags", ArgKind::kTextList}};
constexpr ArgSpec k_meeting_set_speaker_name[] = {
    {"id", ArgKind::kText}, {"speakerId", ArgKind::kText}, {"name", ArgKind::kText}};
constexpr ArgSpec k_meeting_dismiss_speaker_guess[] = {{"id", ArgKind::kText},
                                                       {"speakerId", ArgKind::kText}};
constexpr ArgSpec k_meeting_set_action_done[] = {
    {"id", ArgKind::kText}, {"index", ArgKind::kUnsigned}, {"done", ArgKind::kBoolean}};
constexpr ArgSpec k_meeting_tag_turns[] = {
    {"id", ArgKind::kText}, {"turnIndexes", ArgKind::kUnsignedList}, {"name", ArgKind::kText}};
constexpr ArgSpec k_meeting_clear_chat[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_delete[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_delete_audio[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_waveform[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_save_audio[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_summarize[] = {{"id", ArgKind::kText}};
constexpr ArgSpec k_meeting_ask[] = {{"id", ArgKind::kText}, {"question", ArgKind::kText}};
constexpr ArgSpec k_meeting_record_start[] = {{"systemAudio", ArgKind::kBoolean},
                                              {"mode", ArgKind::kText},
                                              {"microphone", ArgKind::kOptionalBoolean}};
constexpr ArgSpec k_meeting_record_pause[] = {{"paused", ArgKind::kBoolean}};
constexpr ArgSpec k_meeting_name_latest_others[] = {{"name", ArgKind::kText}};
constexpr ArgSpec k_meeting_recorder_dock[] = {{"docked", ArgKind::kBoolean}};
constexpr ArgSpec k_meeting_recorder_pop_out[] = {{"screenX", ArgKind::kNumber},
                                                  {"screenY", ArgKind::kNumber}};
constexpr ArgSpec k_meeting_recorder_resize[] = {{"width", ArgKind::kNumber},
                                                 {"height", ArgKind::kNumber}};
constexpr ArgSpec k_meeting_screen_hints_set[] = {{"enabled", ArgKind::kBoolean}};
constexpr ArgSpec k_import_audio_start[] = {{"path", ArgKind::kText}, {"mode", ArgKind::kText}};
constexpr ArgSpec k_import_link_start[] = {{"url", ArgKind::kText}, {"mode", ArgKind::kText}};
constexpr ArgSpec k_import_audio_cancel[] = {{"meetingId", ArgKind::kText}};

constexpr CommandSpec kCommands[] = {
    {"quit_app", Route::kSync, Family::kShell, {}},
    {"open_settings_window", Route::kSync, Family::kShell, {}},
    {"resize_tray_popover", Route::kSync, Family::kShell, k_resize_tray_popover},
    {"close_permission_guide", Route::kSync, Family::kShell, k_close_permission_guide},
    {"sync_native_window_chrome", Route::kSync, Family::kShell, k_sync_native_window_chrome},
    {"get_platform_info", Route::kSync, Family::kShell, {}},
    {"get_platform_permissions_status", Route::kAsync, Family::kShell, {}},
    {"request_platform_permission", Route::kAsync, Family::kShell, k_request_platform_permission},
    {"get_home_app_icon", Route::kAsync, Family::kShell, k_get_home_app_icon},
    {"system_settings_open", Route::kSync, Family::kShell, {}},
    {"speed_test_vpn_active", Route::kSync, Family::kShell, {}},
    {"visualizer_layout", Route::kSync, Family::kOverlay, {}},
    {"visualizer_notch_busy", Route::kSync, Family::kOverlay, k_visualizer_notch_busy},
    {"set_visualizer_interactive", Route::kSync, Family::kOverlay, k_set_visualizer_interactive},
    {"set_visualizer_hit_region", Route::kSync, Family::kOverlay, k_set_visualizer_hit_region},
    {"set_visualizer_glass_regions", Route::kSync, Family::kOverlay,
     k_set_visualizer_glass_regions},
    {"panic_reset_overlay", Route::kSync, Family::kOverlay, {}},
    {"handle_focused_window_hotkey", Route::kSync, Family::kOverlay,
     k_handle_focused_window_hotkey},
    {"detect_hotkey_conflicts", Route::kSync, Family::kOverlay, k_detect_hotkey_conflicts},
    {"list_input_devices", Route::kSync, Family::kOverlay, {}},
    {"copy_speech_recovery", Route::kSync, Family::kOverlay, k_copy_speech_recovery},
    {"record_dictation_mark", Route::kSync, Family::kOverlay, k_record_dictation_mark},
    {"recent_list", Route::kSync, Family::kHistory, {}},
    {"recent_copy", Route::kSync, Family::kHistory, k_recent_copy},
    {"recent_clear", Route::kSync, Family::kHistory, {}},
    {"arm_follow_up", Route::kSync, Family::kCommandMode, k_arm_follow_up},
    {"clear_follow_up", Route::kSync, Family::kCommandMode, {}},
    {"get_home_weather", Route::kAsync, Family::kCommandMode, {}},
    {"has_account_session", Route::kSync, Family::kAccount, {}},
    {"update_account_gate", Route::kSync, Family::kAccount, k_update_account_gate},
    {"clear_account_gate", Route::kSync, Family::kAccount, {}},
    {"native_auth_begin_login", Route::kAsync, Family::kAccount, k_native_auth_begin_login},
    {"native_auth_cancel_login", Route::kAsync, Family::kAccount, {}},
    {"native_auth_get_session", Route::kAsync, Family::kAccount, {}},
    {"native_auth_logout", Route::kAsync, Family::kAccount, {}},
    {"native_auth_get_summary", Route::kAsync, Family::kAccount, k_native_auth_get_summary},
    {"native_auth_account_operation", Route::kAsync, Family::kAccount,
     k_native_auth_account_operation},
    {"native_auth_prepare_dictation", Route::kAsync, Family::kAccount, {}},
    {"native_auth_capability_bootstrap", Route::kAsync, Family::kAccount, {}},
    {"native_auth_client_log", Route::kSync, Family::kAccount, k_native_auth_client_log},
    {"start_auth_callback_server", Route::kSync, Family::kAccount, {}},
    {"take_auth_callback_url", Route::kSync, Family::kAccount, {}},
    {"offline_status", Route::kSync, Family::kOffline, {}},
    {"offline_initialize", Route::kAsync, Family::kOffline, {}},
    {"offline_start", Route::kAsync, Family::kOffline, k_offline_start},
    {"offline_stop", Route::kAsync, Family::kOffline, {}},
    {"offline_set_keep_ready", Route::kAsync, Family::kOffline, k_offline_set_keep_ready},
    {"offline_remove", Route::kAsync, Family::kOffline, {}},
    {"offline_remove_pack", Route::kAsync, Family::kOffline, k_offline_remove_pack},
    {"offline_show_notice", Route::kSync, Family::kOffline, k_offline_show_notice},
    {"meetings_list", Route::kSync, Family::kMeetings, {}},
    {"meeting_get", Route::kSync, Family::kMeetings, k_meeting_get},
    {"meeting_set_title", Route::kSync, Family::kMeetings, k_meeting_set_title},
    {"meeting_set_tags", Route::kSync, Family::kMeetings, k_meeting_set_tags},
    {"meeting_set_speaker_name", Route::kSync, Family::kMeetings, k_meeting_set_speaker_name},
    {"meeting_dismiss_speaker_guess", Route::kSync, Family::kMeetings,
     k_meeting_dismiss_speaker_guess},
    {"meeting_set_action_done", Route::kSync, Family::kMeetings, k_meeting_set_action_done},
    {"meeting_tag_turns", Route::kSync, Family::kMeetings, k_meeting_tag_turns},
    {"meeting_clear_chat", Route::kSync, Family::kMeetings, k_meeting_clear_chat},
    {"meeting_delete", Route::kSync, Family::kMeetings, k_meeting_delete},
    {"meeting_delete_audio", Route::kSync, Family::kMeetings, k_meeting_delete_audio},
    {"meetings_apply_audio_retention", Route::kSync, Family::kMeetings, {}},
    {"meeting_waveform", Route::kAsync, Family::kMeetings, k_meeting_waveform},
    {"meeting_save_audio", Route::kAsync, Family::kMeetings, k_meeting_save_audio},
    {"meeting_save_file", Route::kAsync, Family::kMeetings, {}, true},
    {"meeting_summarize", Route::kSync, Family::kMeetings, k_meeting_summarize},
    {"meeting_ask", Route::kAsync, Family::kMeetings, k_meeting_ask},
    {"meetings_sync", Route::kAsync, Family::kMeetings, {}},
    {"meeting_record_start", Route::kSync, Family::kRecorder, k_meeting_record_start},
    {"meeting_record_pause", Route::kSync, Family::kRecorder, k_meeting_record_pause},
    {"meeting_record_stop", Route::kSync, Family::kRecorder, {}},
    {"meeting_live_people", Route::kSync, Family::kRecorder, {}},
    {"meeting_name_latest_others", Route::kSync, Family::kRecorder, k_meeting_name_latest_others},
    {"meeting_recorder_active", Route::kSync, Family::kRecorder, {}},
    {"meeting_recorder_layout", Route::kSync, Family::kRecorder, {}},
    {"meeting_recorder_dock", Route::kSync, Family::kRecorder, k_meeting_recorder_dock},
    {"meeting_recorder_pop_out", Route::kSync, Family::kRecorder, k_meeting_recorder_pop_out},
    {"meeting_recorder_resize", Route::kSync, Family::kRecorder, k_meeting_recorder_resize},
    {"meeting_screen_hints_set", Route::kSync, Family::kRecorder, k_meeting_screen_hints_set},
    {"meeting_screen_hints_app", Route::kSync, Family::kRecorder, {}},
    {"meeting_system_audio_status", Route::kSync, Family::kRecorder, {}},
    {"meeting_request_system_audio", Route::kAsync, Family::kRecorder, {}},
    {"import_audio_start", Route::kSync, Family::kImport, k_import_audio_start},
    {"import_link_start", Route::kSync, Family::kImport, k_import_link_start},
    {"import_audio_cancel", Route::kSync, Family::kImport, k_import_audio_cancel},
    {"update_check", Route::kAsync, Family::kUpdate, {}},
    {"update_ready", Route::kSync, Family::kUpdate, {}},
    {"update_install", Route::kSync, Family::kUpdate, {}},
};

}  // namespace

std::string_view family_name(Family family) {
  switch (family) {
    case Family::kShell:
      return "shell and platform";
    case Family::kOverlay:
      return "overlay and dictation";
    case Family::kHistory:
      return "history";
    case Family::kCommandMode:
      return "command mode and home";
    case Family::kAccount:
      return "account";
    case Family::kOffline:
      return "offline mode";
    case Family::kMeetings:
      return "meetings";
    case Family::kRecorder:
      return "recorder";
    case Family::kImport:
      return "import";
    case Family::kUpdate:
      return "update";
  }
  return "unknown";
}

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace sondrel::bridge
