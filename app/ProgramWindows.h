#pragma once

class TMainForm;

// The windows that live for the whole run, made right after the main window
// in the program's fixed order (each into its global pointer, owned by the
// main window), and deleted in the opposite order before it.
void createProgramWindows(TMainForm* mainForm);
void destroyProgramWindows();

// Attaches the work of the main window's actions that other windows carry
// out (see TMainForm::setActionHandler). Called once, after
// createProgramWindows.
void connectProgramWindows(TMainForm& mainForm);
