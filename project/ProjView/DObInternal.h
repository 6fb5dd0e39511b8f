#pragma once

// Shared by the design objects' source files; not part of the folder's
// interface.

class CDOb;
class CDObDocument;

// The document of the project node belongs to, or one that does nothing
// when it belongs to none.
CDObDocument& DObDocumentOf(CDOb* node);
