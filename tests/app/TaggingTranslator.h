#pragma once

#include <QString>
#include <QTranslator>

// A translator that "translates" every text of one context into the text with
// a tag in front, so a test sees which texts go through translation and in
// which context.
class TaggingTranslator : public QTranslator
{
public:
    explicit TaggingTranslator(const char* context) : m_Context(context) {}

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;

    static QString Tagged(const QString& text) { return QStringLiteral("[tr] ") + text; }

private:
    QByteArray m_Context;
};
