#pragma once
// The tree list view's state in the per-user autosave file: column widths, order and
// visibility, the sort column and direction, and on request the expanded state of the rows
// (by row identifier). Stored below <owner name>/<view name> of the document's root element.
// Widths carry the pixels per inch they were measured at; attributes that are missing or not
// readable leave the designed values; saving the same state twice gives the same document.

#include <string>

namespace quor {

class TComponent;
class TQuorXMLNode;
class TTreeListviewBase;

// Row identifiers in the file: characters with codes 0..31 and "&" are written as "&<code>;".
std::string EscapeTreeListItemID(const std::string& ID);
// The reverse; an escape that is not a closed, valid, non-zero code point stays as written.
std::string UnescapeTreeListItemID(const std::string& Text);

class TTreeListViewState {
 public:
  explicit TTreeListViewState(TTreeListviewBase* View) : fView(View) {}

  bool AutoSaveItems() const { return fAutoSaveItems; }
  void SetAutoSaveItems(bool Value) { fAutoSaveItems = Value; }

  // Root: the document's root element; null means the program's autosave document (the form
  // layer's).
  void ReadColumnsFromXML(TQuorXMLNode* Root = nullptr, const std::string& ExtraID = "");
  void ReadColumnsFromXMLNode(TQuorXMLNode* Node);
  void ReadItemsFromXML(TQuorXMLNode* Root = nullptr, const std::string& ExtraID = "");
  void SaveToXML(TQuorXMLNode* Root = nullptr, const std::string& ExtraID = "");
  void SaveToXMLNode(TQuorXMLNode* Node);

  // The view's element below Root (null when the view or its owner has no name, or when it is
  // missing and Create is off).
  TQuorXMLNode* ViewNode(TQuorXMLNode* Root, bool Create);

 private:
  // The view's owner (or form) when both carry a name; else null.
  const TComponent* NamedOwner() const;
  // The program's autosave document (the form layer's), only for a named view.
  TQuorXMLNode* DefaultRoot() const;
  TTreeListviewBase* fView;
  bool fAutoSaveItems = false;
};

}  // namespace quor
