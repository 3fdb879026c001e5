// Statement 49 as the registration server opens it: every field back, an
// empty password as "000000", nothing readable under another key.
#include <gtest/gtest.h>

#include "core/com_statement.h"
#include "core/uds/uds_bodies.h"
#include "crypto/sec_hash.h"
#include "servers/uds/uds_confirm.h"

namespace {

// One statement is composed, split into header and body, and opened with the client's reader, so
// composer and reader must agree on every field.
TEST(UdsConfirm, OpensUnderTheRegistrationKeyWithEmptyPasswordsAsZeros)
{
    sec_init(5, 6);
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // One password is empty and the other is given, so both outcomes of the "000000" substitution
    // are covered.
    T_UdsConfirmFields f{5, "example.org", "frank", "", "654321", "frank@example.org", 0x7F000005, 0x20390100, 1};
    uint8_t buf[512];
    uint32_t n = uds_compose_confirm_puser(&f, key, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(n % 4, 0u);
    T_ComSt st{};
    const uint8_t* body = com_unpack_com_st(buf, buf + n, &st);
    EXPECT_EQ(st.type, kUds_ConfirmPuser);
    // The header's own length must lead exactly to the end that the composer returned.
    ASSERT_EQ(body + st.length, buf + n);

    T_UdsConfirmPuser c{};
    int32_t code = -1;
    uds_clt_unpack_confirm_puser(body, body + st.length, &c, key, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(c.kind, 5);
    EXPECT_STREQ(c.domain, "example.org");
    EXPECT_STREQ(c.name, "frank");
    EXPECT_STREQ(c.password1, "000000");
    EXPECT_STREQ(c.password2, "654321");
    EXPECT_STREQ(c.email, "frank@example.org");
    EXPECT_EQ(c.address, 0x7F000005u);
    EXPECT_EQ(c.value2, 0x20390100u);
    EXPECT_EQ(c.notify, 1);

    // An all-zero key differs from the sealing key, so the reader must report a code other than 0.
    uint8_t other[16] = {};
    uds_clt_unpack_confirm_puser(body, body + st.length, &c, other, &code);
    EXPECT_NE(code, 0);
    // The sealed fields need more than 40 bytes, which forces the 0 result.
    EXPECT_EQ(uds_compose_confirm_puser(&f, key, buf, 40), 0u) << "too small a buffer";
}

}  // namespace
