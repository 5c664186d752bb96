// The company's XML form over the real document wrapper, checked with xmllint.
#include <gtest/gtest.h>

#include <cstdlib>

#include "files/multicompany.types.h"
#include "support/TempDir.h"
#include "xml/quorxmlneu.h"

namespace quor {
namespace {

// Covers what FakeNode cannot: escaping, encoding and the trip through a real file.
TEST(TCompanyXml, WrittenDocumentIsWellFormedAndReadsBack) {
    test::TempDir dir("quor-company-xml");
    const std::string file = (dir / "companies.xml").string();

    TCompany written;
    written.Setnumber(12);
    // The characters &, < and > must be escaped in an attribute, and the umlauts depend on the
    // declared UTF-8 encoding.
    written.Setname("Müller & Söhne <Nord>");
    written.SetisAdminCompany(true);
    written.SetOwnGlasses(true);
    written.SetOwnKalkdat(false);
    written.Users().Add("Anna");
    written.ForbiddenSuppliers() = {"ABC"};
    {
        // The inner block destroys the writing document before the file is checked and loaded
        // again.
        auto doc = TQuorXMLNeu::CreateNew(file, "companies", "UTF-8", true);
        written.SaveToXml(*doc->DocumentNode()->AddChild("company", -1));
        ASSERT_TRUE(doc->SaveToFile(file, true, true));
    }
    // Needs xmllint on the search path; without it the command returns a nonzero status and the
    // test fails.
    EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0);
    const std::string text = dir.Read("companies.xml");
    EXPECT_NE(text.find("admin=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("ownglass=\"1\""), std::string::npos) << text;

    TQuorXMLNeu loaded(file, "companies", true);
    TQuorXMLNode* element = loaded.DocumentNode()->GetElementByTagName("company");
    ASSERT_NE(element, nullptr);
    TCompany read;
    read.LoadFromXml(*element);
    EXPECT_EQ(read.number(), 12);
    EXPECT_EQ(read.name(), "Müller & Söhne <Nord>");
    EXPECT_TRUE(read.isAdminCompany());
    EXPECT_TRUE(read.OwnGlasses());
    EXPECT_FALSE(read.OwnKalkdat());
    // Never set above, so its default of true has to survive the trip.
    EXPECT_TRUE(read.OwnLabourHours());
    ASSERT_EQ(read.Users().Count(), 1);
    EXPECT_EQ(read.Users()[0]->Name, "Anna");
    EXPECT_EQ(read.ForbiddenSuppliers(), std::vector<std::string>{"ABC"});
}

}  // namespace
}  // namespace quor
