#pragma once
// Start-up registrations of the article units, for the programs' start functions.

namespace quor {

// The colour-entry factory (Kfm.ColorEntries).
void InitializeKfmColorEntries();
// The set-article factory of the article entries (Kfm.EntryWithColorList).
void InitializeKfmEntrySetArticles();
bool SetArticleFactoryRegistered();
// The article entry and the customer override file with the article master file: entries made
// from its records, their displayable numbers and "CustKfm.xml" (Kfm.Entry).
void InitializeKfmEntries();
// The two supplier number rules of the article keys, for the supplier KfmNumberRuleSupplierKey
// names (st_main.kfmImpl).
void InitializeKfmFile();

}  // namespace quor
