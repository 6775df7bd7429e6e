// GUID texts: the platform's braced upper-case form.
#include "platform/rtl/Guid.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

TEST(Guid, NewGuidsHaveThePlatformsShapeAndDiffer) {
    const QRegularExpression braced(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    const QString a = rtl::CreateGuid(), b = rtl::CreateGuid();
    EXPECT_TRUE(braced.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    const QString bare = rtl::CreateGuidNoBraces();
    EXPECT_TRUE(braced.match(u'{' + bare + u'}').hasMatch()) << bare.toStdString();
}

TEST(Guid, ExistingGuidInBracedUpperCase) {
    const QUuid id(QStringLiteral("6f1b2c3d-aaaa-4bbb-8ccc-0123456789ab"));
    EXPECT_EQ(rtl::GUIDToString(id), QStringLiteral("{6F1B2C3D-AAAA-4BBB-8CCC-0123456789AB}"));
}

}  // namespace
