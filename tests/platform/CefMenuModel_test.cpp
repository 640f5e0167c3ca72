// The context-menu model: entries keep their order, kinds, labels, groups and
// marks; a submenu has its own model; command ids find the first entry at
// their level only; out-of-range indexes and unknown ids change nothing.
#include <gtest/gtest.h>

#include "platform/engine/CefMenuModel.h"

TEST(CefMenuModel, BuildsEntriesAndSubmenus) {
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    EXPECT_FALSE(model->IsSubMenu());
    EXPECT_TRUE(model->AddItem(26500, "&Show DevTools"));
    EXPECT_TRUE(model->AddSeparator());
    CefRefPtr<CefMenuModel> sub = model->AddSubMenu(26506, "Context Menu Test");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->IsSubMenu());
    EXPECT_TRUE(sub->AddCheckItem(26507, "Check Item"));
    EXPECT_TRUE(sub->AddRadioItem(26508, "Radio Item 1", 0));
    EXPECT_TRUE(sub->AddRadioItem(26509, "Radio Item 2", 0));

    ASSERT_EQ(3u, model->GetCount());
    EXPECT_EQ(MENUITEMTYPE_COMMAND, model->GetTypeAt(0));
    EXPECT_EQ(MENUITEMTYPE_SEPARATOR, model->GetTypeAt(1));
    EXPECT_EQ(-1, model->GetCommandIdAt(1));
    EXPECT_EQ(MENUITEMTYPE_SUBMENU, model->GetType(26506));
    EXPECT_EQ(sub.get(), model->GetSubMenu(26506).get());
    EXPECT_EQ("&Show DevTools", model->GetLabel(26500).ToString());
    EXPECT_EQ(2, model->GetIndexOf(26506));
    // Ids inside a submenu are not found from the parent.
    EXPECT_EQ(-1, model->GetIndexOf(26507));
    EXPECT_FALSE(model->SetChecked(26507, true));

    EXPECT_EQ(0, sub->GetGroupId(26508));
    EXPECT_TRUE(sub->IsChecked(26507) == false);
    EXPECT_TRUE(sub->SetChecked(26507, true));
    EXPECT_TRUE(sub->SetChecked(26509, true));
    EXPECT_TRUE(sub->IsChecked(26507));
    EXPECT_TRUE(sub->IsCheckedAt(2));
    EXPECT_FALSE(sub->IsChecked(26508));
    // Only check and radio entries take a mark.
    EXPECT_FALSE(model->SetChecked(26500, true));
    EXPECT_FALSE(model->IsChecked(26500));
}

TEST(CefMenuModel, IndexesOutOfRangeAndUnknownIdsChangeNothing) {
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    model->AddItem(1, "one");
    model->AddItem(2, "two");
    EXPECT_FALSE(model->InsertItemAt(3, 9, "far"));
    EXPECT_TRUE(model->InsertItemAt(0, 0, "zero"));
    EXPECT_FALSE(model->RemoveAt(5));
    EXPECT_FALSE(model->Remove(42));
    EXPECT_FALSE(model->SetLabel(42, "x"));
    EXPECT_EQ(MENUITEMTYPE_NONE, model->GetTypeAt(7));
    EXPECT_EQ(nullptr, model->GetSubMenuAt(7).get());
    EXPECT_EQ("", model->GetLabelAt(7).ToString());
    ASSERT_EQ(3u, model->GetCount());
    EXPECT_EQ("zero", model->GetLabelAt(0).ToString());

    EXPECT_TRUE(model->Remove(1));
    EXPECT_EQ(2, model->GetCommandIdAt(1));
    EXPECT_TRUE(model->SetEnabled(2, false));
    EXPECT_FALSE(model->IsEnabled(2));
    EXPECT_TRUE(model->Clear());
    EXPECT_EQ(0u, model->GetCount());
}
