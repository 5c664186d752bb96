// The keeper of unassignable XML content and the keyed text cache.
#include <gtest/gtest.h>

#include <thread>

#include "masterdata/StammXml.NotAssignableNodesHandler.h"
#include "masterdata/TextCache.h"
#include "xml/QuorXmlSax.h"

namespace quor {
namespace {

TXmlAttributeDict Attrs(std::initializer_list<std::pair<std::string, std::string>> items) {
    TXmlAttributeDict d;
    for (const auto& [n, v] : items) d.Add(n, v);
    return d;
}

std::string Written(const tNotAssignableNodes& keeper) {
    TQuorEventWriter w;
    TAttributeNameValueList own;
    // The attributes are collected first because the start element takes its whole list at once;
    // the kept child elements can follow only after it.
    keeper.WriteAttributesToList(own);
    w.WriteStartElement("E", own);
    keeper.WriteNotAssignableNodes(w);
    w.WriteEndElement(false);
    return w.Buffer();
}

TEST(NotAssignableNodes, NothingKeptWritesNothing) {
    tNotAssignableNodes keeper("E");
    EXPECT_EQ(Written(keeper), "<E/>");
}

// The path is cut after the keeper's own element, so Root and E drop out and Child and Grand
// remain. Child was never added itself and is therefore created without attributes.
TEST(NotAssignableNodes, AGrandchildRecreatesItsParentOnTheWay) {
    tNotAssignableNodes keeper("E");
    keeper.AddNotAssignableNodeWithAttributes({"Root", "E", "Child", "Grand"}, Attrs({{"g", "1"}}));
    EXPECT_EQ(Written(keeper), "<E><Child><Grand g=\"1\"/></Child></E>");
}

// Elements of one name are written together, so the second S comes before T although it was added
// later. X goes below the S with n=2, the latest at that time, and empty attribute values are
// kept.
TEST(NotAssignableNodes, SiblingsOfOneNameKeepTheirOrderAndLandUnderTheLatestParent) {
    tNotAssignableNodes keeper("E");
    keeper.AddNotAssignableAttribute({"future", ""});
    keeper.AddNotAssignableNodeWithAttributes({"E", "S"}, Attrs({{"n", "1"}}));
    keeper.AddNotAssignableNodeWithAttributes({"E", "T"}, Attrs({}));
    keeper.AddNotAssignableNodeWithAttributes({"E", "S"}, Attrs({{"n", "2"}, {"m", ""}}));
    keeper.AddNotAssignableNodeWithAttributes({"E", "S", "X"}, Attrs({{"x", "y"}}));
    EXPECT_EQ(Written(keeper), "<E future=\"\"><S n=\"1\"/><S n=\"2\" m=\"\"><X x=\"y\"/></S><T/></E>");
}

TEST(NotAssignableNodes, PathsWithoutTheOwnElementAndNamelessKeepersKeepNoElements) {
    tNotAssignableNodes keeper("E");
    keeper.AddNotAssignableNodeWithAttributes({"Other", "S"}, Attrs({{"a", "b"}}));
    tNotAssignableNodes nameless("");
    // An empty path part does not count as a match for the empty name, so no element is kept, but
    // attributes need no path and are.
    nameless.AddNotAssignableNodeWithAttributes({"", "S"}, Attrs({{"a", "b"}}));
    nameless.AddNotAssignableAttribute({"k", "v"});
    EXPECT_EQ(Written(keeper), "<E/>");
    EXPECT_EQ(Written(nameless), "<E k=\"v\"/>");
}

TEST(NotAssignableNodes, TheSameAttributeTwiceIsADuplicate) {
    tNotAssignableNodes keeper("E");
    keeper.AddNotAssignableAttribute({"a", "1"});
    // A second value is refused rather than replacing the first.
    EXPECT_THROW(keeper.AddNotAssignableAttribute({"a", "2"}), EListError);
}

TEST(TextCache, StoresLooksUpAndReplaces) {
    TTextCache cache;
    std::string text = "stale";
    // A miss empties the output, so a caller cannot go on with the old text.
    EXPECT_FALSE(TextCacheLookup(cache, "K,1", text));
    EXPECT_EQ(text, "");
    TextCacheStore(cache, "K,1", "erste");
    TextCacheStore(cache, "K,1", "Größe ∑ 漢");
    EXPECT_TRUE(TextCacheLookup(cache, "K,1", text));
    EXPECT_EQ(text, "Größe ∑ 漢");
    EXPECT_FALSE(TextCacheLookup(cache, "k,1", text)) << "keys are case-sensitive";
}

TEST(TextCache, ThreadsShareOneCache) {
    TTextCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            // Each thread writes its own 500 keys and reads those of its neighbour, with thread 3
            // reading from thread 0. Such a read may come before the write, so its result is not
            // checked.
            for (int i = 0; i < 500; ++i) {
                TextCacheStore(cache, std::to_string(t) + "," + std::to_string(i), std::to_string(i));
                std::string out;
                TextCacheLookup(cache, std::to_string((t + 1) % 4) + "," + std::to_string(i), out);
            }
        });
    // Joining comes before the final lookup, so the last key is certain to be stored, and a thread
    // must be joined before the vector destroys it.
    for (auto& th : threads) th.join();
    std::string out;
    EXPECT_TRUE(TextCacheLookup(cache, "3,499", out));
    EXPECT_EQ(out, "499");
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Element and attribute names match in either case, but the element name has to match as a whole,
// so VCSX is refused. The unknown attribute OTHER is passed over without an error.
TEST(VCSStammXmlHandler, ReadsAndWritesTheRevisionElement) {
    auto h = CreateVCSStammXmlHandler();
    TXmlAttributeDict attrs;
    attrs.Add("status", "5");
    attrs.Add("REVISIONSERVER", "");
    attrs.Add("RevisionLocal", "12");
    attrs.Add("OTHER", "3");
    EXPECT_FALSE(h->Read("VCSX", attrs));
    ASSERT_TRUE(h->Read("vcs", attrs));
    EXPECT_EQ(h->Data().status, vs_committed);
    int32_t server = h->Data().revisionserver, local = h->Data().revisionlocal;
    EXPECT_EQ(server, 0) << "an empty value leaves its field zero";
    EXPECT_EQ(local, 12);
    TQuorEventWriter w;
    // A new handler that has read nothing still writes all three attributes, each as 0.
    CreateVCSStammXmlHandler()->Write(w);
    EXPECT_NE(w.Buffer().find("<VCS STATUS=\"0\" REVISIONSERVER=\"0\" REVISIONLOCAL=\"0\"/>"), std::string::npos)
        << w.Buffer();
    auto copy = CreateVCSStammXmlHandler();
    copy->Assign(*h);
    EXPECT_EQ(copy->Data().status, vs_committed);
}

}  // namespace
}  // namespace quor
