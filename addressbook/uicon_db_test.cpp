// The icon cache: a new contact's icon, the two sizes derived from each
// other, and a changed record written only when its last holder returns it.
#include "addressbook/uicon_db.h"

#include <gtest/gtest.h>

#include "db/record_db.h"
#include "tests/support/addressbook/ab_fixture.h"

namespace {

class Icons : public AbWorld {
protected:
    // The stored bytes of the first icon record.
    std::string stored() const
    {
        std::string d = ab_read_file(path("icons.dat"));
        return d.size() >= kDbFirstRecord + kUiconSize ? d.substr(kDbFirstRecord, kUiconSize) : "";
    }
    T_Uc uc_for(uint32_t domain, uint32_t account, uint8_t index)
    {
        T_Uc uc{};
        uc.did.domain_id = domain;
        uc.uid.account_id = account;
        uc.uid.name_index = index;
        return uc;
    }
};

TEST_F(Icons, ANewContactsIconIsBlackWithTheSmallCopyAuthoritative)
{
    T_Uc uc = uc_for(3, 0x01020304, 5);
    T_Uicon* icon = uicon_get_uc(&uc);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(be_get32(icon), 0x01020304u);
    EXPECT_EQ(be_get32(icon + 4), 3u);
    EXPECT_EQ(icon[8], 5);
    EXPECT_EQ(icon[kUiconOffAuth], 0);
    for (uint32_t i = kUiconOffSmall; i < kUiconSize; i++) ASSERT_EQ(icon[i], 0) << i;
    uicon_db_return(icon);
    // The same ids find it; another name index is another record.
    EXPECT_EQ(uicon_db_select(3, 0x01020304, 5), icon);
    uicon_db_return(icon);
    EXPECT_EQ(uicon_db_select(3, 0x01020304, 6), nullptr);
}

TEST_F(Icons, TheSmallCopyIsEverySecondPixelOfEverySecondRowAndTheLargeOneDoubles)
{
    T_Uc uc = uc_for(3, 9, 0);
    T_Uicon* icon = uicon_get_uc(&uc);
    ASSERT_NE(icon, nullptr);
    uint8_t* large = uicon_get_bits_30x40(icon);
    for (int r = 0; r < 30; r++)
        for (int c = 0; c < 40; c++) be_put16(large + r * 80 + c * 2, static_cast<uint16_t>(r * 40 + c));
    uicon_set_30x40(icon);
    const uint8_t* small = uicon_get_bits(icon);
    for (int r = 0; r < 15; r++)
        for (int c = 0; c < 20; c++) ASSERT_EQ(be_get16(small + r * 40 + c * 2), (2 * r) * 40 + 2 * c);
    EXPECT_EQ(icon[kUiconOffAuth], 1);   // deriving leaves the authority alone

    // Written small and marked so: the large copy is made of 2 x 2 blocks.
    icon[kUiconOffAuth] = 0;
    uint8_t* s = uicon_get_bits(icon);
    for (int i = 0; i < 300; i++) be_put16(s + 2 * i, static_cast<uint16_t>(1000 + i));
    large = uicon_get_bits_30x40(icon);
    for (int r = 0; r < 30; r++)
        for (int c = 0; c < 40; c++) ASSERT_EQ(be_get16(large + r * 80 + c * 2), 1000 + (r / 2) * 20 + c / 2);
    uicon_return_bits(icon, false);
}

TEST_F(Icons, AChangedRecordLentTwiceIsWrittenOnlyAtTheLastReturn)
{
    T_Uc uc = uc_for(3, 9, 0);
    T_Uicon* first = uicon_get_uc(&uc);
    T_Uicon* second = uicon_get_uc(&uc);
    ASSERT_EQ(first, second);   // one loaded record, two holders
    std::string before = stored();
    ASSERT_EQ(before.size(), kUiconSize);
    uint8_t* bits = uicon_get_bits_30x40(first);
    memset(bits, 0x12, 2400);
    uicon_set_30x40(first);
    uicon_return_bits(first, true);
    EXPECT_EQ(stored(), before);   // still held: not written
    uicon_return_bits(second, false);
    std::string after = stored();
    ASSERT_EQ(after.size(), kUiconSize);
    EXPECT_EQ(static_cast<uint8_t>(after[kUiconOffAuth]), 1);
    EXPECT_EQ(static_cast<uint8_t>(after[kUiconOffLarge + 2399]), 0x12);
    // Written at once on request.
    T_Uicon* again = uicon_get_uc(&uc);
    again[kUiconOffLarge] = 0x34;
    uicon_db_update(again, true);
    EXPECT_EQ(static_cast<uint8_t>(stored()[kUiconOffLarge]), 0x34);
    uicon_db_return(again);
}

}  // namespace
