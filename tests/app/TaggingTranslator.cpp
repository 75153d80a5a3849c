/*
 * Translates only texts of the context given at construction, into the tagged source text. An
 * empty result for any other context leaves those texts to Qt's other translators or to the source
 * text.
 */
#include "TaggingTranslator.h"

QString TaggingTranslator::translate(const char* context, const char* sourceText,
                                     const char* disambiguation, int n) const
{
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    if (m_Context != context || sourceText == nullptr) {
        return QString();
    }
    return Tagged(QString::fromUtf8(sourceText));
}
