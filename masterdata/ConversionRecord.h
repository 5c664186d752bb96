#pragma once
// The record of a conversion of an older record file into one new file of another kind (an XML
// store), placed whole: the same hidden record a record file's conversion leaves, named after the
// new file, under the writer lock of the old file. Use:
//     TOtherConversion c(oldPath, "new.xml", "tStOld");
//     c.Settle();   // what an ended run left: the old file set aside once the new file is there
//     c.Begin();    // before the first write
//     ... place the new file, set the old file aside ...
//     c.End();      // the old file set aside where the new file is there; the record goes
#include <memory>
#include <string>

namespace quor {

class TOtherConversion {
public:
    TOtherConversion(const std::string& aSourcePath, const std::string& aTargetName, const std::string& aKeepSuffix);
    ~TOtherConversion();
    TOtherConversion(const TOtherConversion&) = delete;
    TOtherConversion& operator=(const TOtherConversion&) = delete;

    void Settle();
    // False when the source is gone (another program converted it meanwhile): nothing to do.
    bool Begin();
    void End();

private:
    struct THold;
    void Hold();
    std::string fDir, fSource, fTarget, fKeepSuffix, fRecordName;
    std::unique_ptr<THold> fHold;
};

}  // namespace quor
