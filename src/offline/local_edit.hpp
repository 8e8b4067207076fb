#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "command_mode/command_reply.hpp"
#include "shell/shell.hpp"

// The command role's edit of selected text and the translate role's translation, both on the
// local text model: one chat request with a fixed system prompt and a one-member JSON reply
// schema. Locally there is no general assistant, so a request about nothing selected is refused
// and the model is told to return the selection unchanged for anything that is not an edit.
//
// Threads: the entry points block the calling finishing thread (never a runtime worker) for the
// request; several may run at once, each counted in `local_requests_in_flight`.
namespace sondrel::offline {

class Engine;

inline constexpr std::string_view kSelectTextFirst =
    "Select text first, then hold the command shortcut to edit, format, or translate it. General "
    "questions need online mode.";
inline constexpr std::string_view kNoEditingInstruction = "No editing instruction was recognized.";
inline constexpr std::string_view kChooseTranslationLanguage =
    "Choose a translation language in Settings first.";
inline constexpr std::string_view kTextTooLongForVantor =
    "This text is too long for Vantor. Select less text or dictate a shorter passage. Nothing was "
    "changed.";
inline constexpr std::string_view kLocalEditDidNotFinish =
    "The local edit did not finish. Try less text. Nothing was changed.";
inline constexpr std::string_view kLocalEditInvalid =
    "The local model returned an invalid edit. Nothing was changed.";
inline constexpr std::string_view kLocalEditEmptyOrInvalid =
    "The local model returned an empty or invalid edit. Nothing was changed.";
inline constexpr std::string_view kTranslationChangedSnippet =
    "Translation changed a saved snippet. Nothing was pasted; please try again.";
inline constexpr std::string_view kTranslateInstruction = "Translate the supplied text.";

// The "messages" array as sent, in bytes of compact JSON.
inline constexpr size_t kLocalEditMessagesBudget = 6000;
inline constexpr int kLocalEditMaxTokens = 1536;

// The five lines every request's system message starts with.
std::string local_edit_prompt();
// The edit prompt and the line that asks for `language` (an English name).
std::string local_translation_prompt(std::string_view language);

// The request body for an edit of `selection` by `instruction` with `reference` (the
// personalization reference, possibly extended), translating into `target` when one is given.
// Items of the reference's "dictionary" are dropped from the end until the messages fit
// kLocalEditMessagesBudget; nothing else is ever cut. Errors: kSelectTextFirst,
// kNoEditingInstruction, kChooseTranslationLanguage (a target that is not one of the sixteen
// codes byte for byte), kTextTooLongForVantor.
Result<nlohmann::json> build_local_edit_request(std::string_view selection,
                                                std::string_view instruction,
                                                nlohmann::json reference,
                                                std::optional<std::string_view> target);

// Sends `body` to the text server and gives the reply's "text", trimmed. Errors: the server
// choice's refusal (nothing counted then), the HTTP client's text, kLocalEditDidNotFinish,
// kLocalEditInvalid, kLocalEditEmptyOrInvalid.
Result<std::string> run_local_edit(Engine& engine, const nlohmann::json& body);

// The command role's edit: the instruction gets the dictionary's spellings and its snippets
// expanded, the selection goes as captured; the edited text is prepared for a paste into
// `app_name` as Markdown. Always a Paste, or the error of the request's build or run.
Result<command_mode::CommandReply> edit_selection_locally(Engine& engine, shell::Shell& shell,
                                                          std::string_view selection,
                                                          std::string_view instruction,
                                                          std::string_view app_name);

// The translate role's translation of a dictated text into `target`: snippet triggers travel as
// placeholders the model must copy, and their expansions are put back afterwards. Errors: those
// of build_local_edit_request and run_local_edit, kTranslationChangedSnippet.
Result<std::string> translate_locally(Engine& engine, shell::Shell& shell, std::string_view text,
                                      std::string_view target);

}  // namespace sondrel::offline
