# Test builds only: the material the update tests sign and serve with, made once per build folder.
#   update-fixture/minisign.key, minisign.pub  a minisign key pair (the secret key unencrypted)
#   update-fixture/ca.pem, ca.key              a certificate authority of the tests' own
#   update-fixture/host.pem, host.key          the local update host's certificate (127.0.0.1, localhost)
# When the build was given no update public key or certificate authorities, the test build trusts these
# two; the product build never reads this file.
set(UPDATE_FIXTURE_DIR ${CMAKE_BINARY_DIR}/update-fixture)
find_program(MINISIGN_PROGRAM minisign REQUIRED)
find_program(OPENSSL_PROGRAM openssl REQUIRED)
find_program(BASE64_PROGRAM base64 REQUIRED)

function(update_fixture_run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${UPDATE_FIXTURE_DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "update test fixture: ${ARGN} failed: ${err}")
  endif()
endfunction()

if(NOT EXISTS ${UPDATE_FIXTURE_DIR}/host.pem)
  file(MAKE_DIRECTORY ${UPDATE_FIXTURE_DIR})
  file(REMOVE ${UPDATE_FIXTURE_DIR}/minisign.key ${UPDATE_FIXTURE_DIR}/minisign.pub)
  update_fixture_run(${MINISIGN_PROGRAM} -G -W -p minisign.pub -s minisign.key)
  update_fixture_run(${OPENSSL_PROGRAM} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                     -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Vesko test update CA"
                     -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  update_fixture_run(${OPENSSL_PROGRAM} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                     -CA ca.pem -CAkey ca.key -keyout host.key -out host.pem -days 3650 -subj "/CN=127.0.0.1"
                     -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -addext "basicConstraints=CA:FALSE"
                     -addext "extendedKeyUsage=serverAuth")
endif()

execute_process(COMMAND ${BASE64_PROGRAM} -w0 ${UPDATE_FIXTURE_DIR}/minisign.pub
                OUTPUT_VARIABLE UPDATE_FIXTURE_PUBKEY OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "update test fixture: cannot read ${UPDATE_FIXTURE_DIR}/minisign.pub")
endif()
if(NORVANE_UPDATE_PUBKEY STREQUAL "")
  set(NORVANE_UPDATE_PUBKEY "${UPDATE_FIXTURE_PUBKEY}")
endif()
if(NORVANE_UPDATE_CA_BUNDLE STREQUAL "")
  set(NORVANE_UPDATE_CA_BUNDLE "${UPDATE_FIXTURE_DIR}/ca.pem")
endif()
