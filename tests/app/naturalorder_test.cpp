/*
 * Checks the natural order of names, in which digit runs compare as numbers and case matters only
 * as a tie-break, and that sorting does not depend on the default locale.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>

#include <algorithm>

#include "app/workspace/naturalorder.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign is compared.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(NaturalOrderTest, ComparesDigitRunsByValueAndTextWithoutCase) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"b2", "b10", -1},
        {"scan9.kcl", "scan10.kcl", -1},
        {"b10", "b2", 1},
        {"b3", "b3", 0},
        {"B2", "b10", -1},
        {"a1", "b1", -1},
        {"b", "b1", -1},
        {"b1", "b1a", -1},
        {"b007", "b8", -1},
        {"b08", "b8", 1},  // equal value: more zeros after
        {"Station 2", "station 12", -1},
        {"x99999999999999999999", "x100000000000000000000", -1},  // beyond 64 bits
        {"B1", "b1", -1},  // equal but for case: the case-sensitive order decides
    };
    for (const auto& c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        EXPECT_EQ(sign(naturalCompare(a, b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments has to flip the sign; std::sort relies on such a consistent
        // order.
        EXPECT_EQ(sign(naturalCompare(b, a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(NaturalOrderTest, SortsTheSameUnderTheCLocale) {
    // A default-constructed QLocale holds the current default, which is restored at the end so
    // that later tests are not affected.
    const QLocale previous;
    const QStringList expected{"a1.kcl", "b1.kcl", "b2.kcl", "b3.kcl", "b10.kcl", "b20.kcl"};
    for (const QLocale& locale : {QLocale(QLocale::C), QLocale(QLocale::German)}) {
        QLocale::setDefault(locale);
        QStringList names{"b10.kcl", "b3.kcl", "b20.kcl", "a1.kcl", "b2.kcl", "b1.kcl"};
        std::sort(names.begin(), names.end(), naturalLess);
        EXPECT_EQ(names, expected) << locale.name().toStdString();
    }
    QLocale::setDefault(previous);
}

}  // namespace
