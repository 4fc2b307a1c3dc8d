# The sandbox's loopback addresses: the one place they are written.
#
# Everything else reads them from here: the sandbox build of the program (ZEL_SANDBOX=ON sets its
# host and port settings), the sandbox itself and its certificate (through the generated header
# <build>/generated/sandbox_addresses.hpp), tools/run-with-sandbox.sh (<build>/sandbox_addresses.sh)
# and the end-to-end tests (<build>/sandbox_addresses.py).

set(ZEL_SANDBOX_CONSOLE_HOST "127.0.0.1")
set(ZEL_SANDBOX_CONSOLE_PORT 18443)
# The console also answers under this name; the name resolves to the console's address, so the
# sandbox listens on nothing more for it.
set(ZEL_SANDBOX_EXTRA_CONSOLE_HOST "localhost")
set(ZEL_SANDBOX_ISSUER_HOST "127.0.0.2")
set(ZEL_SANDBOX_EXTRA_ISSUER_HOST "127.0.0.4")
set(ZEL_SANDBOX_ISSUER_PORT 18444)
set(ZEL_SANDBOX_CHAT_HOST "127.0.0.3")
set(ZEL_SANDBOX_CHAT_PORT 18445)
# An unrelated site, over plain HTTP.
set(ZEL_SANDBOX_OTHER_HOST "127.0.0.5")
set(ZEL_SANDBOX_OTHER_PORT 18446)
# The control API, over plain HTTP.
set(ZEL_SANDBOX_CONTROL_HOST "127.0.0.1")
set(ZEL_SANDBOX_CONTROL_PORT 18440)

# Derived values.
set(ZEL_SANDBOX_CONSOLE_ORIGIN "https://${ZEL_SANDBOX_CONSOLE_HOST}:${ZEL_SANDBOX_CONSOLE_PORT}")
set(ZEL_SANDBOX_EXTRA_CONSOLE_ORIGIN
    "https://${ZEL_SANDBOX_EXTRA_CONSOLE_HOST}:${ZEL_SANDBOX_CONSOLE_PORT}")
set(ZEL_SANDBOX_ISSUER_ORIGIN "https://${ZEL_SANDBOX_ISSUER_HOST}:${ZEL_SANDBOX_ISSUER_PORT}")
set(ZEL_SANDBOX_EXTRA_ISSUER_ORIGIN
    "https://${ZEL_SANDBOX_EXTRA_ISSUER_HOST}:${ZEL_SANDBOX_ISSUER_PORT}")
set(ZEL_SANDBOX_CHAT_ENDPOINT "wss://${ZEL_SANDBOX_CHAT_HOST}:${ZEL_SANDBOX_CHAT_PORT}/v1/ws")
set(ZEL_SANDBOX_OTHER_ORIGIN "http://${ZEL_SANDBOX_OTHER_HOST}:${ZEL_SANDBOX_OTHER_PORT}")
set(ZEL_SANDBOX_CONTROL_URL "http://${ZEL_SANDBOX_CONTROL_HOST}:${ZEL_SANDBOX_CONTROL_PORT}")

# The certificate's subject alternative names: every host above once, an IP entry for an address
# and a DNS entry for a name ("IP:127.0.0.1,…,DNS:localhost").
set(zel_sandbox_names
    ${ZEL_SANDBOX_CONSOLE_HOST} ${ZEL_SANDBOX_ISSUER_HOST} ${ZEL_SANDBOX_CHAT_HOST}
    ${ZEL_SANDBOX_EXTRA_ISSUER_HOST} ${ZEL_SANDBOX_OTHER_HOST} ${ZEL_SANDBOX_CONTROL_HOST}
    ${ZEL_SANDBOX_EXTRA_CONSOLE_HOST})
list(REMOVE_DUPLICATES zel_sandbox_names)
set(zel_sandbox_ips "")
set(zel_sandbox_dns "")
foreach(name IN LISTS zel_sandbox_names)
  if(name MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    list(APPEND zel_sandbox_ips "IP:${name}")
  else()
    list(APPEND zel_sandbox_dns "DNS:${name}")
  endif()
endforeach()
list(APPEND zel_sandbox_ips ${zel_sandbox_dns})
list(JOIN zel_sandbox_ips "," ZEL_SANDBOX_CERT_NAMES)
unset(zel_sandbox_names)
unset(zel_sandbox_ips)
unset(zel_sandbox_dns)

# ZEL_SANDBOX=ON: the program's host and port settings become the sandbox's, whatever the cache
# holds, so that a sandbox build never talks to the real services. They are set as ordinary
# variables, which configure_file prefers to the cache entries of the same names (policy
# CMP0126), so turning the switch off again gives back the cache's (release) values.
macro(zel_use_sandbox_addresses)
  set(ZEL_CONSOLE_HOST "${ZEL_SANDBOX_CONSOLE_HOST}")
  set(ZEL_CONSOLE_PORT "${ZEL_SANDBOX_CONSOLE_PORT}")
  set(ZEL_EXTRA_CONSOLE_HOSTS "${ZEL_SANDBOX_EXTRA_CONSOLE_HOST}")
  set(ZEL_ISSUER_HOST "${ZEL_SANDBOX_ISSUER_HOST}")
  set(ZEL_ISSUER_PORT "${ZEL_SANDBOX_ISSUER_PORT}")
  set(ZEL_EXTRA_ISSUER_HOSTS "${ZEL_SANDBOX_EXTRA_ISSUER_HOST}")
  set(ZEL_CHAT_HOST "${ZEL_SANDBOX_CHAT_HOST}")
  set(ZEL_CHAT_PORT "${ZEL_SANDBOX_CHAT_PORT}")
  if(NOT ZEL_TEST_CERT_FILE)
    message(FATAL_ERROR "ZEL_SANDBOX=ON needs ZEL_TEST_CERT_FILE: the sandbox's <state>/cert.pem "
                        "(see tools/sandbox/README.md).")
  endif()
  message(STATUS "Sandbox build: console ${ZEL_SANDBOX_CONSOLE_ORIGIN}, identity provider "
                 "${ZEL_SANDBOX_ISSUER_ORIGIN}, chat ${ZEL_SANDBOX_CHAT_ENDPOINT}")
endmacro()

# Writes the header, the shell file and the Python module from the templates beside this file.
function(zel_write_sandbox_addresses)
  set(here "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  configure_file("${here}/sandbox_addresses.hpp.in"
                 "${CMAKE_BINARY_DIR}/generated/sandbox_addresses.hpp" @ONLY)
  configure_file("${here}/sandbox_addresses.sh.in" "${CMAKE_BINARY_DIR}/sandbox_addresses.sh"
                 @ONLY)
  configure_file("${here}/sandbox_addresses.py.in" "${CMAKE_BINARY_DIR}/sandbox_addresses.py"
                 @ONLY)
endfunction()
