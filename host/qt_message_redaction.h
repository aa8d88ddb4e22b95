#pragma once

// Qt's own messages pass through the App's redaction before they are printed: a failed launch
// ("Launch failed (xdg-open <page>)") or a network warning names the page it was given, with its
// query. Installed once, before the QApplication; the handler it replaces prints what is left.
void installQtMessageRedaction();
