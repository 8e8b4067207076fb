#include "meetings/meeting_views.hpp"

#include "base/json_writer.hpp"

namespace sondrel::meetings {

std::string meeting_detail_to_json(const MeetingDetail& detail) { return write_json_text(detail); }

std::string meeting_list_item_to_json(const MeetingListItem& item) { return write_json_text(item); }

std::string meeting_list_to_json(const std::vector<MeetingListItem>& items) {
  return write_json_text(items);
}

}  // namespace sondrel::meetings
