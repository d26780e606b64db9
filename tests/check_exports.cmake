# Checks the exported symbols of the shared library: both instantiations with
# their public and private members, the nested splitter's and the version
# call are exported, internal helpers are not.
# Run with -DLIBRARY and either -DNM (an ELF library: its dynamic symbols) or
# -DOBJDUMP and -DCXXFILT (a DLL: the export table of its PE header).
if(OBJDUMP)
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} COMMAND ${CXXFILT} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "objdump -p failed")
    endif()
    # Only the names of the export table, not the imports.
    string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "no export table in ${LIBRARY}")
    endif()
    string(SUBSTRING "${dump}" ${at} -1 symbols)
    string(FIND "${symbols}" "\nPE File Base Relocations" end)
    if(NOT end EQUAL -1)
        string(SUBSTRING "${symbols}" 0 ${end} symbols)
    endif()
else()
    execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
    if(rc)
        message(FATAL_ERROR "nm failed")
    endif()
endif()
foreach(type "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > >" "OskUnicodeString>")
    foreach(member GetRequestedObjectFromURL GetAccessKeyFromRequestedObject GetAccessKeyFromURL
            IsURLFetchCompatible CreateURLsRequestBody DecodeURLsRequestAnswer CreateFetchURLAndBody
            DecodeFetchAnswer CreateBatchURLAndBody DecodeBatchAnswer MergeBatchAnswer
            GetURLField GetJSONField GetJSONPropertyValue SearchJSONPropertyInScope GetJSONNextArrayObject
            CopyJSONPropertyStringValuesInScope CopyJSONPropertyNumberValuesInScope
            "operator=" s_JSONField s_JSONFieldLen s_URLField s_NumericField s_ArrayField
            kDefaultRequestOptions kDefaultFetchOptions kDefaultBatchOptions SplitRangeAnswer
            "RangeAnswerSplitter::RangeAnswerSplitter()" "RangeAnswerSplitter::RangeAnswerSplitter(TavrinURLServices<"
            "RangeAnswerSplitter::~RangeAnswerSplitter()" "RangeAnswerSplitter::operator=(" "RangeAnswerSplitter::Begin("
            "RangeAnswerSplitter::Feed(" "RangeAnswerSplitter::Finish(" "RangeAnswerSplitter::IsComplete("
            "RangeAnswerSplitter::AllComplete(" "RangeAnswerSplitter::Diagnosis("
            "RangeAnswerSplitter::ContentLength(" ReadRangeValue
            ReadRangeAnswerHeader ReadContentRange CheckSendable RecommendedMergeOptions)
        string(FIND "${symbols}" "TavrinURLServices<${type}::${member}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "not exported: TavrinURLServices<${type}::${member}")
        endif()
    endforeach()
    # Both overloads of MergeBatchAnswer.
    string(FIND "${symbols}" "TavrinURLServices<${type}::MergeOptions const&)" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not exported: TavrinURLServices<${type}::MergeBatchAnswer with MergeOptions")
    endif()
endforeach()
foreach(call "tavrin::LoadedVersion()" "tavrin::ResultCodeName(long)" "tavrin::ResultCodeMeaning(long)"
        "tavrin::ReasonText(tavrin::Reason)")
    string(FIND "${symbols}" "${call}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not exported: ${call}")
    endif()
endforeach()
# The overloads that say why an input was refused: fifteen in each instantiation.
string(REGEX MATCHALL "tavrin::Diagnostic&\\)" diagnosed "${symbols}")
list(LENGTH diagnosed count)
if(NOT count EQUAL 30)
    message(FATAL_ERROR "exported overloads taking a tavrin::Diagnostic&: ${count}, expected 15 in each instantiation")
endif()
string(FIND "${symbols}" "tavrin::detail" at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "internal symbol exported: tavrin::detail")
endif()
# A symbol whose name (after nm's address and type letter) begins so; a
# member taking such a vector as a parameter is fine.
string(REGEX MATCH " [A-Za-z] std::vector<unsigned long" at "${symbols}")
if(at)
    message(FATAL_ERROR "internal symbol exported: std::vector<unsigned long")
endif()
