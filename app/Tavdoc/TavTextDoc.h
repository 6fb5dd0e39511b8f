// A plug-in document holding one text file: in memory every line ends in a
// carriage return plus line feed, on disk in a line feed alone. The first
// save of a document object appends a line naming the user and the time.
#pragma once

#include "Tavdoc/TavPluginDoc.h"

#include <ctime>
#include <string>

class CTavTextDoc : public CTavPluginDoc {
    TAV_DECLARE_DYNAMIC(CTavTextDoc)

public:
    CTavTextDoc() = default;

    const std::string& GetText() const { return m_Text; }
    void SetText(const std::string& text) { m_Text = text; }

    // The stamp line of the first save ("\r\n// USER saved on DATE"), or ""
    // when this document was stamped before; sets the stamped flag.
    std::string TakeSaveStamp(std::time_t now);
    bool IsStamped() const { return m_Stamped; }

    // Reads in pieces; a line feed not preceded by a carriage return gets
    // one, also when the pair straddles two pieces.
    static std::string ReadText(std::FILE* file, size_t pieceSize = 4096);
    // Every carriage return plus line feed pair becomes a line feed.
    static std::string StoreText(const std::string& text);

protected:
    bool ReadContent(std::FILE* file, std::string* error) override;
    bool WriteContent(std::FILE* file, std::string* error) override;

    std::string m_Text;
    bool m_Stamped = false;
};
