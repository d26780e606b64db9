// DecodeFetchAnswer: ticket wrappers, files not found and inaccurate files.
#include <TavrinURLServices.h>

#include "fetch/fetch_answer.h"
#include "frame/instantiate.h"
#include "json/entry_walk.h"
#include "json/object_readings.h"
#include "json/record_array.h"
#include "request/answer_diagnostic.h"

namespace {

using namespace tavrin::detail;

// TextField gives the ticket for every field but kUrl, which holds only while kTextFields names
// just these two. A further text field needs its bit in the mask and a branch of its own here.
struct OrvelMediaReading : NoExtra {
    static constexpr std::uint32_t kTextFields = Bit(kUrl) | Bit(kTicket);
    static constexpr std::uint32_t kNumberFields = 0;
    template <class T, class Record>
    static T& TextField(Record& r, unsigned f) {
        return f == kUrl ? r.url : r.ticket;
    }
};

// The mask and the switch must agree: the two fields added here have their own cases, and the
// rest, those of kRequestedObjectTexts, go on to RequestedObjectText.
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

// Built on FetchObjectReading in both the mask and the lookup: a field not handled here falls to
// its TextField and from there to RequestedObjectText. A text field added to FetchObjectReading is
// therefore picked up here too, and the record type must have a member for it.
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

// The same two bits as OrvelMediaReading::kTextFields; both ways of reading the ticket wrappers
// pass this selection, so they stay alike.
constexpr std::uint32_t kMediaSelection = Bit(kTicket) | Bit(kUrl);

// What a decode found in its outputs, so that a refused answer takes back
// all that it appended.
template <class Media, class Object, class Inaccurate>
class Held {
public:
    // Notes the sizes at this moment, so it has to be built before anything is appended. It keeps
    // references, not copies: the vectors must outlive it. A null inaccurate counts as 0 and is
    // left alone by TakeBack.
    Held(std::vector<Media>& medias, std::vector<Object>& objects, std::vector<Inaccurate>* inaccurate)
        : medias_(medias),
          objects_(objects),
          inaccurate_(inaccurate),
          mediaCount_(medias.size()),
          objectCount_(objects.size()),
          inaccurateCount_(inaccurate != nullptr ? inaccurate->size() : 0) {}

    // Cuts each vector back to its noted size: with 3 medias at the start and 2 appended, 5
    // becomes 3 and the caller's own 3 stay. This relies on decoding only appending at the end.
    // Calling it again without new records changes nothing.
    void TakeBack() const {
        medias_.resize(mediaCount_);
        objects_.resize(objectCount_);
        if (inaccurate_ != nullptr) {
            inaccurate_->resize(inaccurateCount_);
        }
    }

private:
    std::vector<Media>& medias_;
    std::vector<Object>& objects_;
    std::vector<Inaccurate>* inaccurate_;
    std::size_t mediaCount_;
    std::size_t objectCount_;
    std::size_t inaccurateCount_;
};

// Reads the arrays of a fetch answer, the inaccurate files when inaccurate
// is given: kFail when none of the arrays is there or the top-level object
// does not close (a cut answer: nothing is appended), else kOk. The byte walk
// finds each array with a walk of its own from the object's start.
template <class T, class Media, class Object, class Inaccurate, class Scan>
long DecodeFetchArrayByArray(View<typename Text<T>::Char> text, std::size_t open, std::vector<Media>& medias,
                             std::vector<Object>& objects, std::vector<Inaccurate>* inaccurate, Scan& scan) {
    // Needed besides the one in DecodeFetch: this one undoes the arrays of an answer that turns
    // out to be cut, that one undoes a scan that is given up for another.
    const Held<Media, Object, Inaccurate> held(medias, objects, inaccurate);
    // The array read last in the text ends the furthest into the object.
    std::size_t last = 0;
    // One array that was read is enough for the answer to count as a fetch answer.
    bool present = false;
    // Close is shared by the reads below, so its value counts only when the read at hand
    // succeeded. The arrays are looked up by name, in any order in the text: ends at 120, then 40,
    // leave last at 120.
    const auto note = [&](bool read, std::size_t arrayClose) {
        if (read) {
            present = true;
            last = arrayClose > last ? arrayClose : last;
        }
    };
    std::size_t close = kNpos;
    bool read = ReadRecordArray<T, Media, OrvelMediaReading>(text, open, text.size(), kTicketWrappers, kMediaSelection,
                                                             medias, scan, &close);
    note(read, close);
    read = ReadRecordArray<T, Object, FetchObjectReading>(text, open, text.size(), kFilesNotFound, kRequestedObjectMask,
                                                          objects, scan, &close);
    note(read, close);
    if (inaccurate != nullptr) {
        read = ReadRecordArray<T, Inaccurate, InaccurateObjectReading>(text, open, text.size(), kInaccurateFiles,
                                                                       kRequestedObjectMask, *inaccurate, scan, &close);
        note(read, close);
    }
    if (!present) {
        return tavrin::kFail;
    }
    // The check starts from the furthest array end, so the arrays already read need not be gone
    // over again. By now records may have been appended, hence the TakeBack before the refusal.
    if (!AnswerCloses(text, last)) {
        held.TakeBack();
        return tavrin::kFail;
    }
    return tavrin::kOk;
}

// The same in one walk of the top-level object: each array is read where
// the walk finds it, and the walk goes on after it to the object's end.
template <class T, class Media, class Object, class Inaccurate, class Scan>
long DecodeFetchInOneWalk(View<typename Text<T>::Char> text, std::size_t open, std::vector<Media>& medias,
                          std::vector<Object>& objects, std::vector<Inaccurate>* inaccurate, Scan& scan) {
    const Held<Media, Object, Inaccurate> held(medias, objects, inaccurate);
    // Without inaccurate its bit stays out, and a member of that name is passed over like an
    // unknown one.
    const std::uint32_t wanted =
        Bit(kTicketWrappers) | Bit(kFilesNotFound) | (inaccurate != nullptr ? Bit(kInaccurateFiles) : 0U);
    std::uint32_t seen = 0;  // the first member of a name decides, as in the byte walk
    bool present = false;
    // The walk asks the first callback whether a member is to be read and hands those it picks to
    // the second, which reads the array at the member's value.
    const std::size_t close = scan.WalkObject(
        text, open,
        [&](const MemberSpan& m) {
            const int f = FieldOfMember(text, m);
            // kNoField is tested first, so Bit is given real field numbers only. A second
            // kFilesNotFound member finds its bit in seen already, the mask comes to 0 and the
            // member is skipped.
            if (f == kNoField || (Bit(static_cast<unsigned>(f)) & wanted & ~seen) == 0) {
                return Walk::kContinue;
            }
            // Set before the array is read, whatever comes of reading it: a first member whose
            // value is no readable array still shuts out a later one of the same name.
            seen |= Bit(static_cast<unsigned>(f));
            return Walk::kRead;
        },
        [&](const MemberSpan& m) {
            bool read = false;
            // The name is looked up again because this callback is given just the span, not the
            // field found above.
            switch (FieldOfMember(text, m)) {
                case kTicketWrappers:
                    read = ReadArrayAt<T, Media, OrvelMediaReading>(text, m.valuePos, kMediaSelection, medias, scan);
                    break;
                case kFilesNotFound:
                    read = ReadArrayAt<T, Object, FetchObjectReading>(text, m.valuePos, kRequestedObjectMask, objects,
                                                                      scan);
                    break;
                default:
                    // Only wanted, and so visited, when the inaccurate files are given.
                    if (inaccurate != nullptr) {
                        read = ReadArrayAt<T, Inaccurate, InaccurateObjectReading>(
                            text, m.valuePos, kRequestedObjectMask, *inaccurate, scan);
                    }
                    break;
            }
            // A later array that cannot be read does not undo an earlier one that was.
            present = present || read;
        });
    if (!present) {
        return tavrin::kFail;
    }
    // The walk did not reach the object's end. Arrays before the cut were appended as they were
    // met, so they are taken back.
    if (close == kNpos) {
        held.TakeBack();
        return tavrin::kFail;
    }
    return tavrin::kOk;
}

// Both ways are meant to give the same results and codes. The choice is made at compile time, so a
// Scan needs WalkObject only if its kOneWalk is true.
template <class T, class Media, class Object, class Inaccurate, class Scan>
long DecodeFetchWith(View<typename Text<T>::Char> text, std::size_t open, std::vector<Media>& medias,
                     std::vector<Object>& objects, std::vector<Inaccurate>* inaccurate, Scan& scan) {
    if constexpr (Scan::kOneWalk) {
        return DecodeFetchInOneWalk<T>(text, open, medias, objects, inaccurate, scan);
    } else {
        return DecodeFetchArrayByArray<T>(text, open, medias, objects, inaccurate, scan);
    }
}

// Reads the arrays of a fetch answer, the inaccurate files when inaccurate
// is given: kInvalidArg when the answer does not begin with an object, kFail
// when none of the arrays is there or the top-level object does not close (a
// cut answer: nothing is appended), else kOk.
template <class T, class Media, class Object, class Inaccurate>
long DecodeFetch(const T& answer, std::vector<Media>& medias, std::vector<Object>& objects,
                 std::vector<Inaccurate>* inaccurate, std::optional<ScanPath> path) {
    const auto text = Text<T>::ViewOf(answer);
    const std::size_t open = OpenAnswer(text);
    // Decided before any scan begins, so the outputs are untouched when kInvalidArg is returned.
    if (open == kNpos) {
        return tavrin::kInvalidArg;
    }
    // The sizes are noted once, ahead of all scans. If ScanWithFallback drops one scan and reads
    // again with another, the second callback below first removes what the dropped one appended;
    // otherwise those records would stand in the outputs twice.
    const Held<Media, Object, Inaccurate> held(medias, objects, inaccurate);
    return ScanWithFallback(
        text, path,
        [&](auto& scan) {
            return DecodeFetchWith<T, Media, Object, Inaccurate>(text, open, medias, objects, inaccurate, scan);
        },
        [&] { held.TakeBack(); });
}

}  // namespace

// The template arguments are spelled out because nullptr gives nothing to deduce Inaccurate from.
// Inaccurate files do not count as present here: an answer with no other array gives kFail, while
// the overload that takes inaccurateObjects accepts it.
template <class T>
long TavrinURLServices<T>::DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                             std::vector<FetchObject>& objects) {
    return DecodeFetch<T, OrvelMedia, FetchObject, InaccurateObject>(answer, medias, objects, nullptr, BestScanPath());
}

template <class T>
long TavrinURLServices<T>::DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                             std::vector<FetchObject>& objects,
                                             std::vector<InaccurateObject>& inaccurateObjects) {
    return DecodeFetch(answer, medias, objects, &inaccurateObjects, BestScanPath());
}

// Decodes with the overload without a diagnostic, then passes its result and the same text to
// DiagnoseAnswer, so the outputs are filled exactly as they are without one.
template <class T>
long TavrinURLServices<T>::DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                             std::vector<FetchObject>& objects, tavrin::Diagnostic& diagnostic) {
    return DiagnoseAnswer(Text<T>::ViewOf(answer), DecodeFetchAnswer(answer, medias, objects), diagnostic);
}

// As above, but through the overload with the inaccurate files, so an answer holding just those is
// not refused.
template <class T>
long TavrinURLServices<T>::DecodeFetchAnswer(const T& answer, std::vector<OrvelMedia>& medias,
                                             std::vector<FetchObject>& objects,
                                             std::vector<InaccurateObject>& inaccurateObjects,
                                             tavrin::Diagnostic& diagnostic) {
    return DiagnoseAnswer(Text<T>::ViewOf(answer), DecodeFetchAnswer(answer, medias, objects, inaccurateObjects),
                          diagnostic);
}

// Unlike the members, which take BestScanPath(), this lets the caller name the scan path. A null
// inaccurate leaves those files out, as the shorter overloads do. T is deduced from answer alone,
// since the vector types are nested in TavrinURLServices<T>.
template <class T>
long tavrin::detail::DecodeFetchAnswerOn(const T& answer,
                                         std::vector<typename TavrinURLServices<T>::OrvelMedia>& medias,
                                         std::vector<typename TavrinURLServices<T>::FetchObject>& objects,
                                         std::vector<typename TavrinURLServices<T>::InaccurateObject>* inaccurate,
                                         std::optional<ScanPath> path) {
    return DecodeFetch(answer, medias, objects, inaccurate, path);
}

// The templates are defined in this source file, so other sources can link only to what is
// instantiated here. A new overload needs its own entry in this list.
#define TAVRIN_FETCH_ANSWER_MEMBERS(T)                                                                                \
    template long tavrin::detail::DecodeFetchAnswerOn(                                                                \
        const T&, std::vector<TavrinURLServices<T>::OrvelMedia>&, std::vector<TavrinURLServices<T>::FetchObject>&,    \
        std::vector<TavrinURLServices<T>::InaccurateObject>*, std::optional<ScanPath>);                               \
    template long TavrinURLServices<T>::DecodeFetchAnswer(const T&, std::vector<OrvelMedia>&,                         \
                                                          std::vector<FetchObject>&);                                 \
    template long TavrinURLServices<T>::DecodeFetchAnswer(const T&, std::vector<OrvelMedia>&,                         \
                                                          std::vector<FetchObject>&, std::vector<InaccurateObject>&); \
    template long TavrinURLServices<T>::DecodeFetchAnswer(const T&, std::vector<OrvelMedia>&,                         \
                                                          std::vector<FetchObject>&, tavrin::Diagnostic&);            \
    template long TavrinURLServices<T>::DecodeFetchAnswer(const T&, std::vector<OrvelMedia>&,                         \
                                                          std::vector<FetchObject>&, std::vector<InaccurateObject>&,  \
                                                          tavrin::Diagnostic&);
TAVRIN_FOR_EACH_STRING(TAVRIN_FETCH_ANSWER_MEMBERS)
