// DecodeFetchAnswer: ticket wrappers, files not found and inaccurate files.
#include <TavrinURLServices.h>

#include "frame/instantiate.h"
#include "json/object_readings.h"
#include "json/record_array.h"

namespace {

using namespace tavrin::detail;

struct OrvelMediaReading : NoExtra {
    static constexpr std::uint32_t kTextFields = Bit(kUrl) | Bit(kTicket);
    static constexpr std::uint32_t kNumberFields = 0;
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        return f == kUrl ? r.url : r.ticket;
    }
};

struct FetchObjectReading : NoExtra, ElementNumber {
    static constexpr std::uint32_t kTextFields = kRequestedObjectTexts | Bit(kCorrelationID) | Bit(kEmptyReason);
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        switch (f) {
            case kCorrelationID: return r.correlationID;
            case kEmptyReason: return r.emptyReason;
            default: return RequestedObjectText<T>(r, f);
        }
    }
};

struct InaccurateObjectReading : NoExtra, ElementNumber {
    static constexpr std::uint32_t kTextFields =
        FetchObjectReading::kTextFields | Bit(kDerivedVersion) | Bit(kUpdatedAccessURL);
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        switch (f) {
            case kDerivedVersion: return r.derivedVersion;
            case kUpdatedAccessURL: return r.updatedAccessURL;
            default: return FetchObjectReading::TextField<T>(r, f);
        }
    }
};

constexpr std::uint32_t kMediaSelection = Bit(kTicket) | Bit(kUrl);

}  // namespace

template <class T>
long TavrinURLServices<T>::DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                             std::vector<FetchObject>& objects) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    if (open == kNpos) {
        return tavrin::kInvalidArg;
    }
    bool present = ReadRecordArray<T, OrvelMedia, OrvelMediaReading>(text, open, text.size(), kTicketWrappers,
                                                                     kMediaSelection, medias);
    present |= ReadRecordArray<T, FetchObject, FetchObjectReading>(text, open, text.size(), kFilesNotFound,
                                                                   kRequestedObjectMask, objects);
    return present ? tavrin::kOk : tavrin::kFail;
}

template <class T>
long TavrinURLServices<T>::DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                             std::vector<FetchObject>& objects,
                                             std::vector<InaccurateObject>& inaccurateObjects) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    if (open == kNpos) {
        return tavrin::kInvalidArg;
    }
    bool present = DecodeFetchAnswer(answer, medias, objects) == tavrin::kOk;
    present |= ReadRecordArray<T, InaccurateObject, InaccurateObjectReading>(text, open, text.size(), kInaccurateFiles,
                                                                             kRequestedObjectMask, inaccurateObjects);
    return present ? tavrin::kOk : tavrin::kFail;
}

#define TAVRIN_FETCH_ANSWER_MEMBERS(T)                                                        \
    template long TavrinURLServices<T>::DecodeFetchAnswer(const T&, std::vector<OrvelMedia>&, \
                                                          std::vector<FetchObject>&);         \
    template long TavrinURLServices<T>::DecodeFetchAnswer(const T&, std::vector<OrvelMedia>&, \
                                                          std::vector<FetchObject>&, std::vector<InaccurateObject>&);
TAVRIN_FOR_EACH_STRING(TAVRIN_FETCH_ANSWER_MEMBERS)
