/*
 * Writes one company record into an XML document, passes the bytes through a memory stream into a
 * second document and checks that the number, the name and the count of users come back.
 */
#include <gtest/gtest.h>

#include "files/multicompany.types.h"
#include "xml/quorxmlneu.h"

namespace quor {
namespace {

// The company record's XML form runs over the node wrapper.
TEST(MultiCompanyXml, CompanyRoundTripsThroughTheNodeWrapper) {
    auto x = TQuorXMLNeu::CreateNew("", "COMPANIES", "UTF-16", true);
    TCompany out;
    out.Setnumber(7);
    out.Setname("Nord \xE2\x82\xAC GmbH");
    out.Users().Add("anna");
    TQuorXMLNode* node = x->DocumentNode()->AddChild("company");
    out.SaveToXml(*node);

    os::TMemoryStream m;
    x->SaveToStream(m);
    auto y = TQuorXMLNeu::CreateNew("", "", "UTF-16", true);
    // The stream is not rewound after saving, so loading has to cope with the position it was left
    // at.
    ASSERT_TRUE(y->LoadFromStream(m, false));
    TCompany in;
    in.LoadFromXml(*y->DocumentNode()->GetElementByTagName("COMPANY"));
    EXPECT_EQ(in.number(), 7);
    EXPECT_EQ(in.name(), "Nord \xE2\x82\xAC GmbH");
    EXPECT_EQ(in.Users().Count(), 1);
}

}  // namespace
}  // namespace quor
