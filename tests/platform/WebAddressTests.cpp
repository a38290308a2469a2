#include "platform/WebAddress.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;

TEST(WebAddress, AcceptsOnlyAbsoluteHttpAddresses) {
    struct Case {
        const char* text;
        bool valid;
        bool https;
        bool loopbackHTTP;
    };
    const Case cases[] = {
        {"https://quorvale.com/wp-content/uploads/a.xml", true, true, false},
        {"HTTPS://Quorvale.COM/x", true, true, false},
        {"http://127.0.0.1:8080/feed.xml", true, false, true},
        {"http://127.9.9.9/feed.xml", true, false, true},
        {"http://localhost/feed.xml", true, false, true},
        {"http://[::1]:99/feed.xml", true, false, true},
        {"http://quorvale.com/feed.xml", true, false, false},
        {"http://128.0.0.1/feed.xml", true, false, false},
        {"http://127.0.0.1.evil.com/feed.xml", true, false, false},
        {"http://localhost.evil.com/", true, false, false},
        {"", false, false, false},
        {"garbage", false, false, false},
        {"quorvale.com/feed.xml", false, false, false},
        {"/wp-content/uploads/a.xml", false, false, false},
        {"ftp://quorvale.com/a.xml", false, false, false},
        {"file:///etc/passwd", false, false, false},
        {"javascript:alert(1)", false, false, false},
        {"https://", false, false, false},
        {"https://quorvale.com/a b.xml", false, false, false},
        {"https://quorvale.com/a.xml\n", false, false, false},
        {"https://user:secret@quorvale.com/a.xml", false, false, false},
        {"https://quorvale.com@evil.com/a.xml", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = WebAddress::parse(c.text);
        ASSERT_EQ(address.has_value(), c.valid);
        if (!address) continue;
        EXPECT_EQ(address->isHTTPS(), c.https);
        EXPECT_EQ(address->isLoopbackHTTP(), c.loopbackHTTP);
        EXPECT_EQ(address->text, c.text);
    }
    EXPECT_EQ(WebAddress::parse("HTTPS://Quorvale.COM/x")->host, "quorvale.com");
}
