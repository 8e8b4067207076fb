#include "app/core.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "native_auth/preparation.hpp"
#include "offline/catalog.hpp"
#include "offline/engine.hpp"
#include "platform/system_info.hpp"

namespace sondrel::app {

#ifdef SONDREL_TEST_HOOKS
namespace {

// The test build's end-to-end tests bring a catalog of small files: the file this variable names
// holds {"manifest": [...], "pipelines": [...]}, read like the compiled-in texts (with the same
// host placeholders). None: the compiled-in catalog.
constexpr std::string_view kTestCatalogVariable = "SONDREL_TEST_OFFLINE_CATALOG";

std::shared_ptr<const offline::Catalog> test_catalog_from_file(const EnvLookup& lookup,
                                                               const offline::CatalogHosts& hosts,
                                                               platform::SystemInfo* system) {
  std::optional<std::string> path;
  if (lookup) {
    path = lookup(kTestCatalogVariable);
  } else if (const char* value = std::getenv(std::string(kTestCatalogVariable).c_str())) {
    path = value;
  }
  if (!path || path->empty()) return nullptr;
  auto refuse = [&path](const std::string& why) -> std::shared_ptr<const offline::Catalog> {
    log_failure("Offline", "test catalog " + *path + ": " + why);
    return nullptr;
  };
  Result<std::string> text = read_file(*path);
  if (!text) return refuse(text.error().message);
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("manifest") || !parsed.contains("pipelines")) {
    return refuse("not an object with \"manifest\" and \"pipelines\"");
  }
  Result<offline::Catalog> catalog =
      offline::Catalog::read(parsed["manifest"].dump(), parsed["pipelines"].dump(),
                             std::string(offline::build_platform_tag()), hosts, system);
  if (!catalog) return refuse(catalog.error().message);
  return std::make_shared<const offline::Catalog>(std::move(*catalog));
}

}  // namespace
#endif

Core::Core(CoreEnvironment environment_in, std::shared_ptr<CallJournal> stand_in_journal)
    : stand_ins(std::move(stand_in_journal)),
      modules(stand_ins.modules()),
      environment(std::move(environment_in)),
      account_gate(account_gate::AccountGate::create(
          runtime, clock(),
          {.time_zone = environment.time_zone.get(),
           .start_native_dictation_prepare =
               [this](shell::Shell& shell, bool force) {
                 native_auth::start_native_dictation_prepare(native_auth, &shell, force);
               }})),
      service_urls_(read_service_urls([](std::string_view) { return std::nullopt; })) {
  Paths paths = environment.lookup ? Paths(environment.lookup) : Paths::from_environment();
  native_auth = native_auth::create_native_auth_state(
      {.runtime = &runtime,
       .clock = &clock(),
       .gate = account_gate,
       .credentials = std::make_shared<native_auth::CredentialStore>(environment.secret_store),
       .data_dir = [paths] { return paths.data_dir(); },
       .broker_url = [this] { return service_urls().auth; },
       .api_url = [this] { return service_urls().api; },
       .offline_account_changed =
           [this](shell::Shell* shell, const std::optional<std::string>& user_id) {
             modules.offline_engine->offline_account_changed(shell, user_id);
           },
       .clear_session_caches = [this] { modules.session_caches->clear_session_caches(); },
       .recent_clear = [this] { modules.recent_history->recent_clear(); }});
  if (!environment.system_info)
    environment.system_info = std::make_shared<platform::ProcSystemInfo>();
  offline = std::make_unique<offline::Engine>(offline::EngineOptions{
      .runtime = &runtime,
      .host = &offline_host,
      .system = environment.system_info.get(),
      .catalog = [this]() -> std::shared_ptr<const offline::Catalog> {
        if (environment.offline_catalog) return environment.offline_catalog;
        ServiceUrls urls = service_urls();
        const offline::CatalogHosts hosts{.mirror = urls.model_mirror,
                                          .model_hub = urls.model_hub,
                                          .runtime_releases = urls.runtime_releases,
                                          .raw_files = urls.raw_files};
#ifdef SONDREL_TEST_HOOKS
        if (auto from_file =
                test_catalog_from_file(environment.lookup, hosts, environment.system_info.get())) {
          return from_file;
        }
#endif
        return std::make_shared<const offline::Catalog>(
            offline::Catalog::compiled_in(hosts, environment.system_info.get()));
      },
      // Resolved at each use, like the history's path: a test sets its data folder late.
      .models_dir =
          [lookup = environment.lookup] {
            Paths resolver = lookup ? Paths(lookup) : Paths::from_environment();
            return resolver.models_dir();
          },
  });
}

Core::~Core() {
  // A running import's decoding ends at its next packet instead of holding up the runtime's
  // shutdown.
  import_slot.cancel_running();
  stop_background_threads();
  // A command or task still on the loop (a page's call in flight at quit) must not run on while
  // the members it uses, declared after the runtime, go. Blocking work goes on, so that the
  // engine's wait for a recognition it handed there still ends.
  runtime.stop_loop();
}

void install_app_modules(Core& core, const AppModules& real) {
  auto replace = [](auto* given, auto*& slot) {
    if (given != nullptr) slot = given;
  };
  AppModules& m = core.modules;
  replace(real.shell_services, m.shell_services);
  replace(real.dictation, m.dictation);
  replace(real.dictation_reset, m.dictation_reset);
  replace(real.session_caches, m.session_caches);
  replace(real.recent_history, m.recent_history);
  replace(real.updater, m.updater);
  replace(real.desktop, m.desktop);
  replace(real.hotkeys, m.hotkeys);
  replace(real.offline_engine, m.offline_engine);
  replace(real.configuration, m.configuration);
  replace(real.commands, m.commands);
}

weather_data::LocationLookup Core::location_lookup() {
  return {runtime, clock(), location_cache, service_urls().ip_location};
}

ServiceUrls Core::service_urls() const {
  std::lock_guard lock(mutex_);
  return service_urls_;
}

void Core::set_service_urls(ServiceUrls urls) {
  std::lock_guard lock(mutex_);
  service_urls_ = std::move(urls);
}

void Core::start_background_thread(std::function<void(const StopAwareSleep&)> body) {
  std::lock_guard lock(mutex_);
  if (stop_.stop_requested()) return;
  threads_.emplace_back([this, body = std::move(body), stop = stop_.get_token()] {
    StopAwareSleep sleep = [this, stop](std::chrono::milliseconds d) {
      return clock().block_for(d, stop);
    };
    body(sleep);
  });
}

void Core::stop_background_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stop_.request_stop();
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace sondrel::app
