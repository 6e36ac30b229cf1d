// The application: finds the installed driver library, runs the programming
// dialog, and ends.
#ifndef DALCREST_APP_H
#define DALCREST_APP_H

#include "app/driver_state.h"
#include "layer/portable/mfc.h"

class CDalcrestApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

extern CDalcrestApp theApp;

#endif
