#include "weather_data/home_weather.hpp"

#include <utility>

#include "account_gate/gated_requests.hpp"
#include "base/http_client.hpp"
#include "base/json_reader.hpp"

namespace sondrel::weather_data {
namespace {

int64_t unix_ms(Clock::SystemTime when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace

Task<Result<HomeWeather>> get_home_weather(HomeWeatherService service) {
  Result<HttpRequest> request = account_gate::weather_api_request(service.gate);
  if (!request) co_return make_error(kWeatherSessionExpired);

  HomeWeatherCache& cache = service.cache;
  AsyncMutex::Guard guard = co_await cache.mutex_.lock();
  if (cache.report_ && cache.report_->expires_at > unix_ms(service.clock.system_now())) {
    co_return *cache.report_;
  }

  request->timeout = service.timeout;
  Result<HttpResponse> response = co_await http_send(service.gate.runtime(), std::move(*request));
  if (!response) {
    // A failure once the head is in is a body that never arrived whole.
    co_return make_error(response.error().kind == kHttpFailedInBody ? kInvalidWeatherResponse
                                                                    : kWeatherRequestFailed);
  }
  if (response->status == 401) co_return make_error(kWeatherSessionExpired);
  if (response->status < 200 || response->status > 299) co_return make_error(kWeatherUnavailable);
  Result<HomeWeather> report = read_json_text<HomeWeather>(response->body);
  if (!report) co_return make_error(kInvalidWeatherResponse);
  cache.report_ = *report;
  co_return std::move(*report);
}

void register_home_weather_command(bridge::CommandRegistry& registry, HomeWeatherService service) {
  registry.add("get_home_weather", [service](bridge::CommandContext&) -> Task<Result<HomeWeather>> {
    return get_home_weather(service);
  });
}

}  // namespace sondrel::weather_data
