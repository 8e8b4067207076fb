#include "meetings/meeting_file_commands.hpp"

#include "meetings/audio_retention.hpp"
#include "meetings/exports.hpp"
#include "meetings/waveform.hpp"

namespace sondrel::meetings {

void register_meeting_file_commands(bridge::CommandRegistry& registry, MeetingStore& store,
                                    Runtime& runtime,
                                    std::function<std::optional<std::string>()> user) {
  using bridge::CommandContext;
  MeetingStore* s = &store;
  Runtime* r = &runtime;
  registry.add("meeting_waveform",
               [s, r, user](CommandContext&, std::string id) -> Task<Result<std::vector<uint8_t>>> {
                 return meeting_waveform(s, r, user(), std::move(id));
               });
  registry.add("meetings_apply_audio_retention", [s, user](CommandContext& ctx) -> Result<void> {
    meetings_apply_audio_retention(*s, ctx.shell, user());
    return {};
  });
  registry.add("meeting_save_audio",
               [s, r, user](CommandContext& ctx, std::string id) -> Task<Result<bool>> {
                 return meeting_save_audio(s, r, ctx.shell, user(), std::move(id));
               });
  // The document's bytes and headers are the whole request; no account is needed.
  registry.add("meeting_save_file", [s, r](CommandContext& ctx) -> Task<Result<bool>> {
    return meeting_save_file(&s->files(), r, ctx.shell, std::move(ctx.raw));
  });
}

}  // namespace sondrel::meetings
