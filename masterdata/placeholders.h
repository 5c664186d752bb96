#pragma once
// Placeholders in master-data texts: a marker character followed by a name ("&RAL9016", "%BO").
// The base class owns the syntax and the replacement; subclasses supply the values. It can also
// record where the values stand in the result, keep that record in step with edits, put the
// placeholders back, and give every placeholder an end marker ("\").
//
// Positions and lengths count characters (code points) of the UTF-8 text, from 1.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quor {

class TPlaceholderValue {
public:
    std::string TranslatedText;
    std::string OriginalText;
    std::string EnglishText;
    std::unique_ptr<TPlaceholderValue> Clone() const { return std::make_unique<TPlaceholderValue>(*this); }
};

// Token → texts; keys compared exactly, no order.
using TPlaceholderDictionary = std::unordered_map<std::string, std::unique_ptr<TPlaceholderValue>>;

class TUsedPlaceholder {
public:
    TUsedPlaceholder(std::string aName, int32_t aStartPosition, int32_t aValueLength)
        : fName(std::move(aName)), fStartPosition(aStartPosition), fValueLength(aValueLength) {}
    const std::string& name() const { return fName; }
    int32_t startPosition() const { return fStartPosition; }
    void SetStartPosition(int32_t v) { fStartPosition = v; }
    int32_t valueLength() const { return fValueLength; }
    // Whether the position lies inside the value; never for an empty value.
    bool isAtPosition(int32_t aPosition) const {
        return fStartPosition <= aPosition && aPosition <= fStartPosition + fValueLength - 1;
    }

private:
    std::string fName;
    int32_t fStartPosition;
    int32_t fValueLength;
};

// The record of one replacement, in the order the placeholders were met; owns its entries.
class TUsedPlaceholderList {
public:
    TUsedPlaceholder* addPlaceholder(const std::string& aName, int32_t aStartPosition, int32_t aValueLength);
    TUsedPlaceholder* findPlaceholder(int32_t aPosition) const;
    // Shifts the entries behind a change: with insert, entries starting after the position; without,
    // entries starting at or after it. Each move and a summary are traced (category 22).
    void movePlaceholders(int32_t aChangePosition, int32_t aMoveAmount, bool insert);
    void deletePlaceholderAtPosition(int32_t aPosition);
    void deletePlaceholderAndMoveFollowing(TUsedPlaceholder* aPlaceholder);
    void SortByPosition();
    int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
    TUsedPlaceholder* operator[](int32_t i) const { return fItems[static_cast<std::size_t>(i)].get(); }
    void Clear() { fItems.clear(); }

private:
    std::vector<std::unique_ptr<TUsedPlaceholder>> fItems;
};

class TAbstractPlaceholderTools {
public:
    TAbstractPlaceholderTools() = default;
    virtual ~TAbstractPlaceholderTools() = default;
    TAbstractPlaceholderTools(const TAbstractPlaceholderTools&) = delete;
    TAbstractPlaceholderTools& operator=(const TAbstractPlaceholderTools&) = delete;

    // Every placeholder replaced by GetPlaceHolderValue of its token, left to right; values are not
    // scanned again; one "\" right after a token is consumed.
    std::string ReplacePlaceholders(const std::string& aPlaceholderString);
    // Exactly one end marker behind every token; no value is looked up.
    std::string AddEndMarkerToAllPlaceholders(const std::string& aPlaceholderString);
    // The recorded placeholders put back (each followed by "\") in place of their values.
    std::string InsertPlaceholders(const std::string& aValueString);

    char32_t PlaceHolderMarker() const { return fPlaceHolderMarker; }
    void SetPlaceHolderMarker(char32_t m);
    bool fillUsedPlaceholders() const { return fUsedPlaceholders != nullptr; }
    void SetfillUsedPlaceholders(bool v);
    TUsedPlaceholderList* usedPlaceholders() const { return fUsedPlaceholders.get(); }
    TPlaceholderDictionary& placeholders() { return getPlaceholders(); }

    virtual TPlaceholderDictionary& getPlaceholders() = 0;
    // The text that replaces a token (marker included).
    virtual std::string GetPlaceHolderValue(const std::string& aPlaceholder) = 0;

    // The token's name at byte offset markerEnd of Text (after the marker at markerPos); empty
    // when the text there starts no name.
    static std::size_t NameLength(const std::string& Text, std::size_t markerPos, std::size_t markerEnd);

protected:
    using TValueOperation = std::function<std::string(const std::string& token)>;
    std::string Replace(const std::string& Text, const TValueOperation& Value);

private:
    std::unique_ptr<TUsedPlaceholderList> fUsedPlaceholders;
    char32_t fPlaceHolderMarker = U'&';
    std::string fMarkerUtf8 = "&";
};

}  // namespace quor
