// Program entry: the application object, the one main window, the message loop.
// Exit code 0 after a normal close, 1 when the main window cannot be created.

#include "Uvemra.h"
#include "application.h"
#include "error_box.h"

#include <QApplication>
#include <memory>
#include <new>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vemra::SetUpApplication(application);

    std::unique_ptr<vemra::TForm1> form;
    try {
        form =
            std::make_unique<vemra::TForm1>(QCoreApplication::applicationFilePath().toStdString());
    } catch (const vemra::Exception& failure) {
        vemra::ShowApplicationErrorBox(failure);
        return 1;
    } catch (const std::bad_alloc&) {
        vemra::ShowApplicationErrorBox(vemra::EOutOfMemory());
        return 1;
    } catch (const std::exception& failure) {
        vemra::ShowApplicationErrorBox(vemra::Exception(failure.what()));
        return 1;
    }
    form->ShowFirst();
    application.exec();
    form.reset(); // runs FormDestroy, then the port closes
    return 0;
}
