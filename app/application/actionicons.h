#pragma once

// The pictures of the menus', tool bars' and buttons' actions (":/Icons/..."), drawn for
// this program. They live in this static library: the Application registers them when it is
// made, before any widget asks for one. Registering twice is harmless.
void registerActionIcons();
