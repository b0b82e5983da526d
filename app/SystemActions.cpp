/*
 * Routes a run to its handler by the action code held in the run state. Each handler takes the
 * same context and leaves its outcome there, so the value returned here says only whether a
 * handler ran, not whether it succeeded. For example, when the controller's status cannot be read,
 * readStatusAction sets actionResult to false and the caller still gets true.
 */
#include "app/SystemActions.h"

namespace srx {

bool runSystemAction(ActionContext& context) {
    switch (context.state.action()) {
        case ActionCode::AssignNodeId:
            assignNodeIdAction(context);
            return true;
        case ActionCode::ClearNodeIds:
            clearNodeIdsAction(context);
            return true;
        case ActionCode::DownloadDiagnosticLog:
            downloadDiagnosticLogAction(context);
            return true;
        case ActionCode::DownloadConfigurationLog:
            downloadConfigurationLogAction(context);
            return true;
        case ActionCode::FactoryReset:
            factoryResetAction(context);
            return true;
        case ActionCode::UpdateFirmware:
            updateFirmwareAction(context);
            return true;
        case ActionCode::ReadConfiguration:
            readConfigurationAction(context);
            return true;
        case ActionCode::WriteConfiguration:
            writeConfigurationAction(context);
            return true;
        // Both codes share one handler, which looks at the action code again to choose between
        // compact lines and log lines.
        case ActionCode::ReadStatus:
        case ActionCode::ReadStatusCompact:
            readStatusAction(context);
            return true;
        case ActionCode::SensorTest:
            sensorTestAction(context);
            return true;
        // The handler loops until a held signal has been received, so this call can last as long
        // as the user lets it.
        case ActionCode::Validation:
            validationAction(context);
            return true;
        // Just the compact form is handled here; ReadAlarmStatus is in the list below and gives
        // false.
        case ActionCode::ReadAlarmStatusCompact:
            readAlarmSummaryAction(context);
            return true;
        case ActionCode::Identify:
            identifyAction(context);
            return true;
        case ActionCode::SaveConfiguration:
            saveConfigurationAction(context);
            return true;
        case ActionCode::LoadConfiguration:
            loadConfigurationAction(context);
            return true;
        case ActionCode::DiffConfiguration:
            diffConfigurationAction(context);
            return true;
        case ActionCode::ReportConfiguration:
            reportConfigurationAction(context);
            return true;
        case ActionCode::WalkTest:
            walkTestAction(context);
            return true;
        // Offline (run before the link is opened) or one controller operation each.
        case ActionCode::None:
        // These codes are spelled out instead of falling under a default label, so that a compiler
        // warning about unhandled enumerators can point at a new ActionCode that nobody has
        // placed. A new action with a handler needs its own case above; one without belongs in
        // this list.
        case ActionCode::ComputeBarrierGeometry:
        case ActionCode::WriteControllerVariable:
        case ActionCode::ReadControllerVariable:
        case ActionCode::CommitVariables:
        case ActionCode::EraseLogs:
        case ActionCode::InjectSensorFault:
        case ActionCode::InjectControllerFault:
        case ActionCode::WriteSerialNumber:
        case ActionCode::ReadSerialNumber:
        case ActionCode::ReadBootVariable:
        case ActionCode::ChangePassword:
        case ActionCode::CheckPassword:
        case ActionCode::WriteSensorVariable:
        case ActionCode::ReadSensorVariable:
        case ActionCode::ReadRevision:
        case ActionCode::ReadParametersRevision:
        case ActionCode::BlinkSensor:
        case ActionCode::ReadAlarmStatus:
        case ActionCode::StoreAngles:
        case ActionCode::SensorFactoryReset:
        case ActionCode::RestoreDefaults:
        case ActionCode::ReadMuting:
        case ActionCode::ReadVersion:
            return false;
    }
    // Reached when the value matches no case above, which a cast integer could do; it is then
    // treated like an action without a handler here.
    return false;
}

}  // namespace srx
