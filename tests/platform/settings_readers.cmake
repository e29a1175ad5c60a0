# Run as `cmake -DSOURCE_DIR=... -P settings_readers.cmake`: fails when code of the library or of
# hub-server reads a setting from the process environment itself. Settings are read through the
# base services, which see the host's env file first; a direct read would miss it.
# hubcmd is left out: it links no base services, takes no env file, and reads its own settings
# from the process environment, which is where the base services would find them too.
set(folders foundation xml command catalog server soap request meta platform dataserver
            hosts/hub-server)
set(readers "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h
                            ${SOURCE_DIR}/${folder}/*.c)
  list(APPEND readers ${sources})
endforeach()
list(REMOVE_ITEM readers ${SOURCE_DIR}/platform/bss/environment.cpp)  # the base services
set(direct "")
foreach(source ${readers})
  file(STRINGS ${source} lines REGEX "getenv[ \t]*\\(|[^_a-zA-Z]environ[^_a-zA-Z]")
  foreach(line ${lines})
    file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
    string(STRIP "${line}" line)
    list(APPEND direct "${name}: ${line}")
  endforeach()
endforeach()
if(direct)
  list(JOIN direct "\n  " text)
  message(FATAL_ERROR "settings read past the base services (use BSS1_GetEnv):\n  ${text}")
endif()
message(STATUS "every setting of the library and hub-server is read through the base services")
