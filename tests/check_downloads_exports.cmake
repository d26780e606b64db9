# Checks the exported symbols of the companion library libtavrin_downloads:
# every entry point and accessor of its public header is exported, and
# nothing else is: no symbol of tavrin::downloads::detail, of libcurl, of
# the core library or of the standard library's instantiations.
# Run with -DLIBRARY and -DNM (an ELF library: its dynamic symbols).
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc)
    message(FATAL_ERROR "nm failed")
endif()
foreach(call "LoadedVersion()" "OutcomeName(tavrin::downloads::Outcome)" "DownloadToFolder(" "DownloadToSink("
        "RequestBatchAnswer(tavrin::downloads::ServiceRequest const&, tavrin::downloads::Settings const&")
    string(FIND "${symbols}" "tavrin::downloads::${call}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not exported: tavrin::downloads::${call}")
    endif()
endforeach()
set(members
    "Settings::Settings()" "Settings::~Settings()" "Settings::Settings(tavrin::downloads::Settings const&)"
    "Settings::operator=(tavrin::downloads::Settings const&)")
foreach(name MaxRanges MaxRangeValueLength MaxRangeSize Coalesce CoalesceGap Parallel Retries MaxRetryWaitSeconds
        TimeoutSeconds MaxTimeSeconds SpeedLimit SpeedTimeSeconds MaxRate MaxRedirects LocationTrusted CaFile UserAgent
        TempFilePrefix SyncFiles FileNameTemplate NoClobber RemoteTime Resume HttpProxy HttpsProxy NoProxy TraceSecrets)
    string(SUBSTRING ${name} 0 1 first)
    string(TOLOWER ${first} first)
    string(SUBSTRING ${name} 1 -1 rest)
    list(APPEND members "Settings::Set${name}(" "Settings::${first}${rest}")
endforeach()
list(APPEND members "Settings::AddHeader(" "Settings::ClearHeaders()" "Settings::headers"
    "Settings::SetProgress(" "Settings::SetCancelCheck(" "Settings::SetHandleHook(" "Settings::SetTrace(")
foreach(name "Sink()" "~Sink()" "Sink(tavrin::downloads::Sink const&)" "operator=(tavrin::downloads::Sink const&)"
        "SetOpen(" "SetWrite(" "SetCommit(" "SetAbandon(")
    list(APPEND members "Sink::${name}")
endforeach()
foreach(name outcome status requests faults transport validator file bytes reason cause nameShared)
    list(APPEND members "RecordResult::${name}")
endforeach()
foreach(name "Report()" "~Report()" "Report(tavrin::downloads::Report&&)" "operator=(tavrin::downloads::Report&&)"
        "size()" "operator[](" "written()" "requests()" "rounds()" "statuses" "interrupted()" "notes")
    list(APPEND members "Report::${name}")
endforeach()
foreach(name "ServiceRequest()" "~ServiceRequest()" "ServiceRequest(tavrin::downloads::ServiceRequest const&)"
        "operator=(tavrin::downloads::ServiceRequest const&)" "SetAccessUrls(" "accessUrls" "SetBatchOptions("
        "batchOptions" "AddHeader(" "ClearHeaders()" "headers" "SetMaxAnswerBytes(" "maxAnswerBytes()")
    list(APPEND members "ServiceRequest::${name}")
endforeach()
foreach(member IN LISTS members)
    string(FIND "${symbols}" "tavrin::downloads::${member}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not exported: tavrin::downloads::${member}")
    endif()
endforeach()
# Every defined dynamic symbol is of the public API.
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(count 0)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]* [A-Za-z] " "" name "${line}")
    if(name MATCHES "tavrin::downloads::detail" OR NOT name MATCHES "^tavrin::downloads::")
        message(FATAL_ERROR "exported beyond the public API: ${name}")
    endif()
    math(EXPR count "${count} + 1")
endforeach()
message(STATUS "${count} symbols exported, all of the public API")
