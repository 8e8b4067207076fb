# Every third-party library is found here, once, and handed to targets through two interface
# targets: sondrel::deps for the core, sondrel::desktop_deps for the Linux desktop backends.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(date REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)

pkg_check_modules(core_pkgs REQUIRED IMPORTED_TARGET
  libsodium libbrotlidec libbrotlienc libarchive flac kissfft-float
  libavformat libavcodec libavutil libswresample libidn2)

# whisper.cpp, built by scripts/setup into a cache folder outside the clone.
set(SONDREL_DEPS_CACHE "$ENV{SONDREL_DEPS_CACHE}")
if(NOT SONDREL_DEPS_CACHE)
  set(SONDREL_DEPS_CACHE "$ENV{HOME}/.cache/sondrel-deps")
endif()
set(WHISPER_PREFIX "${SONDREL_DEPS_CACHE}/whisper-1.9.1" CACHE PATH "whisper.cpp install prefix")
find_library(WHISPER_LIB whisper PATHS "${WHISPER_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
find_library(GGML_LIB ggml PATHS "${WHISPER_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
find_library(GGML_BASE_LIB ggml-base PATHS "${WHISPER_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
find_library(GGML_CPU_LIB ggml-cpu PATHS "${WHISPER_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
add_library(whisper::whisper INTERFACE IMPORTED)
target_include_directories(whisper::whisper INTERFACE "${WHISPER_PREFIX}/include")
# Static archives: whisper needs ggml, which needs its CPU backend and base, in that order.
target_link_libraries(whisper::whisper INTERFACE
  "${WHISPER_LIB}" "${GGML_LIB}" "${GGML_CPU_LIB}" "${GGML_BASE_LIB}" Threads::Threads m)

# llama.cpp's server, built by scripts/setup beside whisper.cpp: the offline tests run it as the
# real local model runtime, on tiny models written with the gguf-py of the same source tree.
set(LLAMA_SERVER_PREFIX "${SONDREL_DEPS_CACHE}/llama-server-80fb11a" CACHE PATH
  "llama-server build of scripts/setup")
find_program(LLAMA_SERVER_EXE llama-server PATHS "${LLAMA_SERVER_PREFIX}/bin" NO_DEFAULT_PATH
  REQUIRED)

add_library(sondrel_deps INTERFACE)
add_library(sondrel::deps ALIAS sondrel_deps)
target_link_libraries(sondrel_deps INTERFACE
  Threads::Threads Boost::headers CURL::libcurl OpenSSL::SSL OpenSSL::Crypto
  nlohmann_json::nlohmann_json tl::expected date::date-tz ICU::uc ICU::i18n
  PkgConfig::core_pkgs whisper::whisper)
target_compile_definitions(sondrel_deps INTERFACE
  SONDREL_VERSION="${PROJECT_VERSION}"
  BOOST_ASIO_NO_DEPRECATED)

pkg_check_modules(desktop_pkgs REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 gio-2.0 libsecret-1 libpulse
  x11 xtst xfixes xrandr xi xres xcomposite xext atspi-2 tesseract)
add_library(sondrel_desktop_deps INTERFACE)
add_library(sondrel::desktop_deps ALIAS sondrel_desktop_deps)
target_link_libraries(sondrel_desktop_deps INTERFACE PkgConfig::desktop_pkgs)
