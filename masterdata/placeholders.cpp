/*
 * Replaces placeholders, a marker followed by a name, with their values, and can turn the finished
 * text back into its placeholder form. While recording is on, Replace notes the name, start and
 * length of each inserted value; InsertPlaceholders later uses these notes to put the names back.
 * Positions count characters from 1, not bytes, and are converted to byte offsets only when the
 * text is edited. The notes fit only the text they were made for, so edits to it must be followed
 * by movePlaceholders or the delete methods.
 */
#include "masterdata/placeholders.h"

#include <algorithm>

#include "base/TextRoutines.h"
#include "base/winlog.h"

namespace quor {

namespace {

constexpr char kEsc = '\x1B';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Byte offset of the character at position Pos (from 1); the end of the text beyond it.
std::size_t ByteOffsetOfChar(const std::string& s, int32_t Pos) {
    // Position 1 or less means the start of the text. Otherwise the offset is the byte length of
    // the Pos - 1 characters before it.
    if (Pos <= 1) return 0;
    return Utf8Left(s, static_cast<std::size_t>(Pos - 1)).size();
}

// For example 0xA7 takes the two-byte branch and gives the bytes C2 A7.
std::string EncodeChar(char32_t c) {
    std::string out;
    // Plain UTF-8 encoding of one code point.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

TUsedPlaceholder* TUsedPlaceholderList::addPlaceholder(const std::string& aName, int32_t aStartPosition,
                                                       int32_t aValueLength) {
    // The list owns the record. The returned pointer survives growth and sorting of the list, as
    // only the owning pointers move, but not the record's deletion.
    fItems.push_back(std::make_unique<TUsedPlaceholder>(aName, aStartPosition, aValueLength));
    return fItems.back().get();
}

TUsedPlaceholder* TUsedPlaceholderList::findPlaceholder(int32_t aPosition) const {
    for (const auto& p : fItems)
        if (p->isAtPosition(aPosition)) return p.get();
    return nullptr;
}

// On insertion a placeholder starting exactly at the change position stays; on deletion it moves
// too. With starts 3 and 7, position 3 and amount 2, inserting gives 3 and 9.
void TUsedPlaceholderList::movePlaceholders(int32_t aChangePosition, int32_t aMoveAmount, bool insert) {
    int32_t counter = 0;
    for (const auto& p : fItems) {
        ++counter;
        const bool moves = insert ? p->startPosition() > aChangePosition : p->startPosition() >= aChangePosition;
        if (!moves) continue;
        p->SetStartPosition(p->startPosition() + aMoveAmount);
        DebugLog("placeholder.startPosition: " + std::to_string(p->startPosition()), 22);
    }
    DebugLog("MoveAmount: " + std::to_string(aMoveAmount), 22);
    DebugLog("Counter: " + std::to_string(counter), 22);
}

void TUsedPlaceholderList::deletePlaceholderAtPosition(int32_t aPosition) {
    if (TUsedPlaceholder* p = findPlaceholder(aPosition)) deletePlaceholderAndMoveFollowing(p);
}

void TUsedPlaceholderList::deletePlaceholderAndMoveFollowing(TUsedPlaceholder* aPlaceholder) {
    // Runs while the record still exists, because its start and length are needed. The record
    // itself is shifted as well, which does no harm as it is erased next, found by its address and
    // not by position.
    movePlaceholders(aPlaceholder->startPosition(), -aPlaceholder->valueLength(), false);
    auto it = std::find_if(fItems.begin(), fItems.end(), [&](const auto& p) { return p.get() == aPlaceholder; });
    if (it != fItems.end()) fItems.erase(it);
}

void TUsedPlaceholderList::SortByPosition() {
    std::stable_sort(fItems.begin(), fItems.end(),
                     [](const auto& a, const auto& b) { return a->startPosition() < b->startPosition(); });
}

// ---- tools ----------------------------------------------------------------------------------

void TAbstractPlaceholderTools::SetPlaceHolderMarker(char32_t m) {
    fPlaceHolderMarker = m;
    // Kept in encoded form because Replace searches the text by bytes, and a marker may take
    // several of them.
    fMarkerUtf8 = EncodeChar(m);
}

void TAbstractPlaceholderTools::SetfillUsedPlaceholders(bool v) {
    if (v) {
        // Turning recording on twice keeps the existing notes; turning it off discards them.
        if (!fUsedPlaceholders) fUsedPlaceholders = std::make_unique<TUsedPlaceholderList>();
    } else if (fUsedPlaceholders) {
        fUsedPlaceholders.reset();
    }
}

// Returns the name's length in bytes without the marker, or 0 if no name follows. A name is a run
// of digits or a run of capitals, so "&12AB" has length 2. Only text beginning with "&RAL" may add
// digits after its capitals: "&RAL7016" has length 7.
std::size_t TAbstractPlaceholderTools::NameLength(const std::string& Text, std::size_t markerPos,
                                                  std::size_t markerEnd) {
    std::size_t i = markerEnd;
    if (i >= Text.size()) return 0;
    const bool ral = Text.compare(markerPos, 4, "&RAL") == 0;
    if (IsDigit(Text[i])) {
        while (i < Text.size() && IsDigit(Text[i])) ++i;
    } else if (IsUpper(Text[i])) {
        while (i < Text.size() && IsUpper(Text[i])) ++i;
        if (ral)
            while (i < Text.size() && IsDigit(Text[i])) ++i;
    }
    return i - markerEnd;
}

// With "&" as marker and "xy" as the value of "&1", the text "A&1\B" becomes "AxyB", and the note
// says start 2, length 2. Values are appended to the result and not scanned again, so a marker
// inside a value starts no further replacement.
std::string TAbstractPlaceholderTools::Replace(const std::string& Text, const TValueOperation& Value) {
    if (fUsedPlaceholders) fUsedPlaceholders->Clear();
    const std::string& marker = fMarkerUtf8;
    if (Text.find(marker) == std::string::npos) return Text;
    std::string R;
    R.reserve(Text.size() + 16);
    std::size_t rChars = 0;  // characters in R
    std::size_t pos = 0;
    for (;;) {
        const std::size_t m = Text.find(marker, pos);
        if (m == std::string::npos) break;
        R.append(Text, pos, m - pos);
        rChars += Utf8CharCount(std::string_view(Text).substr(pos, m - pos));
        const std::size_t nameStart = m + marker.size();
        const std::size_t len = NameLength(Text, m, nameStart);
        if (len == 0) {
            // A lone marker is text; it comes back through the ESC pass below.
            R += kEsc;
            // ESC and the marker it stands for are one character each, so the count still fits
            // after the final exchange.
            ++rChars;
            pos = nameStart;
            continue;
        }
        const std::string token = Text.substr(m, marker.size() + len);
        pos = nameStart + len;
        // One backslash directly after the name ends it and is dropped. It lets a digit or capital
        // follow as plain text: "&1\2" is placeholder "&1" and then "2".
        if (pos < Text.size() && Text[pos] == '\\') ++pos;
        const std::string value = Value(token);
        const std::size_t valueChars = Utf8CharCount(value);
        // rChars counts the characters already written, so the value starts one further on.
        if (fUsedPlaceholders)
            fUsedPlaceholders->addPlaceholder(token, static_cast<int32_t>(rChars + 1), static_cast<int32_t>(valueChars));
        R += value;
        rChars += valueChars;
    }
    R.append(Text, pos, std::string::npos);
    if (R.find(kEsc) != std::string::npos) {
        std::string out;
        out.reserve(R.size());
        for (char c : R) {
            if (c == kEsc)
                out += marker;
            else
                out += c;
        }
        R.swap(out);
    }
    return R;
}

std::string TAbstractPlaceholderTools::ReplacePlaceholders(const std::string& aPlaceholderString) {
    return Replace(aPlaceholderString, [this](const std::string& t) { return GetPlaceHolderValue(t); });
}

// Existing end marks are not doubled, since Replace swallows the old backslash before the new one
// is added. Recording is off meanwhile, so these tokens are not noted as values; afterwards it
// resumes with an empty list.
std::string TAbstractPlaceholderTools::AddEndMarkerToAllPlaceholders(const std::string& aPlaceholderString) {
    const bool recording = fillUsedPlaceholders();
    SetfillUsedPlaceholders(false);
    std::string r = Replace(aPlaceholderString, [](const std::string& t) { return t + "\\"; });
    if (recording) SetfillUsedPlaceholders(true);
    return r;
}

std::string TAbstractPlaceholderTools::InsertPlaceholders(const std::string& aValueString) {
    if (!fUsedPlaceholders) return aValueString;
    fUsedPlaceholders->SortByPosition();
    std::string r = aValueString;
    // Working from the back keeps the starts of the earlier placeholders valid while the text
    // changes length. Empty values with equal starts also keep their order, as each is inserted in
    // front of the one after it.
    for (int32_t i = fUsedPlaceholders->Count() - 1; i >= 0; --i) {
        const TUsedPlaceholder* p = (*fUsedPlaceholders)[i];
        const std::size_t from = ByteOffsetOfChar(r, p->startPosition());
        const std::size_t to = ByteOffsetOfChar(r, p->startPosition() + std::max(p->valueLength(), 0));
        // A value of length 0 gives from equal to to, so the name is inserted and nothing removed.
        // The added backslash keeps the name from merging with the text behind it.
        r.replace(from, to - from, p->name() + "\\");
    }
    return r;
}

}  // namespace quor
