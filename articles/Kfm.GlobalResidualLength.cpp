#include "articles/Kfm.GlobalResidualLength.h"

#include <string>

#include "base/Exception.h"
#include "xml/yqxml.h"

namespace quor {

float ReadGlobalDefaultResidualLength() { return GetGlobalSettings()->ausdrucke.DefaultResidualLength; }

void WriteGlobalDefaultResidualLength(float aLength) {
    TTechvorGlbXML settings = *GetGlobalSettings();
    settings.ausdrucke.DefaultResidualLength = aLength;
    TQuorXMLNode* node = nullptr;
    std::string used;
    bool isNew = false;
    TQuorXMLNeu* doc = OpenGlobalSettingsXml("", "", node, used, isNew);
    if (!doc || !doc->DocumentNode()) throw Exception("The global settings cannot be opened: " + used);
    WriteGlobalSettingsTo(*doc->DocumentNode(), settings);
    if (!doc->SaveToFile(used, true, true)) throw Exception("The global settings cannot be saved: " + used);
    ResetSettingsCache();
}

}  // namespace quor
