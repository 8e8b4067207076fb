#pragma once

#include "bridge/payloads.hpp"
#include "shell/shell.hpp"

namespace sondrel::command_mode {

// The contact details the user entered in the settings, each trimmed and possibly empty (the
// same record local cleanup is handed). Built afresh on every call, never cached.
using UserProfile = bridge::UserProfile;

// "userProfile" from "settings.json". A store that cannot be opened, a missing key or a value
// that is not an object give five empty texts; a key without a string is empty. With both names
// blank, "fullName" is split at white space: its first word is the first name, the rest (joined
// by single spaces) the last name.
UserProfile load_user_profile(shell::Shell& shell);
UserProfile load_user_profile(shell::SettingsStore* store);

}  // namespace sondrel::command_mode
