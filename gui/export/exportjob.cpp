/*
 * Runs the given export steps one after another in a single worker-thread call and turns each
 * outcome, a returned code or an exception, into one entry of the result.
 */
#include "gui/export/exportjob.h"

#include <QCoreApplication>

#include <exception>

#include "app/jobs/runinworkerthread.h"
#include "app/jobs/scopedprogress.h"
#include "gui/export/exportservices.h"
#include "tolvcore/utils/log.h"

std::vector<int8_t> runExportJob(const std::vector<ExportJobStep>& steps, unsigned globalTicks,
                                 const ExportServices& services) {
    // The lambda may capture the arguments by reference because the calling thread waits until it
    // has returned.
    return runInWorkerThread([&]() {
        const QString title =
            QCoreApplication::translate("ExportGroupsDialog", "Exporting %1 Group(s)...")
                .arg(steps.size());
        ScopedProgress progress(title, true, false);
        // The global count is set before the first tickGlobal, which then advances it once per
        // step.
        services.resetGlobalTicks(globalTicks, title.toStdString());
        // A step counts as failed until its own call has returned a code.
        std::vector<int8_t> codes(steps.size(), -1);
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string& name = steps[i].groupName;
            services.tickGlobal("Exporting " + name + "...");
            try {
                codes[i] = steps[i].exportGroup();
            } catch (const std::exception& e) {
                TOLV_LOG(1, "Unable to export " << name << ".");
                TOLV_LOG(1, "Exception occurred: " << e.what() << ".");
                codes[i] = -1;
            } catch (...) {
                TOLV_LOG(1, "Unable to export " << name << ".");
                TOLV_LOG(1, "Unhandled exception occurred.");
                codes[i] = -1;
            }
        }
        return codes;
    });
}
