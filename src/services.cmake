# Desktop services: the worker runtime, desktop notifications, the keychain, the system locale,
# the monitor token and its store.

# Their pure halves: plain C++, no GLib.
add_library(zel_services_core STATIC
  src/locale.cpp
  src/monitor/token.cpp
)
target_include_directories(zel_services_core PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)

add_library(zel_services STATIC
  src/platform/runtime.cpp
  src/platform/keychain_secret.cpp
  src/notify/notify.cpp
  src/locale_system.cpp
  src/monitor/token_store.cpp
)
target_link_libraries(zel_services
  PUBLIC zel_services_core zel_core
  PRIVATE PkgConfig::GIO PkgConfig::SECRET Threads::Threads)

# Tests of the services. The pure ones run anywhere; the adapter ones run in a private D-Bus
# session made by tests/adapters/with-session.sh, with or without a notification server and an
# unlocked keyring.
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(services_unit_tests
  tests/adapters/token_test.cpp
  tests/adapters/locale_test.cpp
)
target_link_libraries(services_unit_tests PRIVATE zel_services_core GTest::gtest_main)
gtest_discover_tests(services_unit_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 30)

add_executable(services_adapter_tests
  tests/adapters/bus_fixture.cpp
  tests/adapters/runtime_test.cpp
  tests/adapters/notify_test.cpp
  tests/adapters/keychain_test.cpp
  tests/adapters/locale_system_test.cpp
)
target_link_libraries(services_adapter_tests PRIVATE zel_services PkgConfig::GIO PkgConfig::SECRET
                      GTest::gtest_main)

set(ZEL_WITH_SESSION ${CMAKE_SOURCE_DIR}/tests/adapters/with-session.sh)
# Notification server and unlocked keyring.
add_test(NAME services.desktop
         COMMAND ${ZEL_WITH_SESSION} --notifications --keyring --
                 $<TARGET_FILE:services_adapter_tests> --gtest_filter=Runtime.*:Notify.*:Keychain.*:TokenStore.*:SystemLocale.*)
# Neither: nothing answers for either service, and nothing can be started on demand.
add_test(NAME services.bare
         COMMAND ${ZEL_WITH_SESSION} --
                 $<TARGET_FILE:services_adapter_tests> --gtest_filter=BareNotify.*:BareKeychain.*)
set_tests_properties(services.desktop services.bare PROPERTIES TIMEOUT 120)
