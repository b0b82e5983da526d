#include "app/SystemActions.h"

namespace srx {

bool runSystemAction(ActionContext& context) {
    switch (context.state.action()) {
        case ActionCode::DownloadDiagnosticLog:
            downloadDiagnosticLogAction(context);
            return true;
        case ActionCode::DownloadConfigurationLog:
            downloadConfigurationLogAction(context);
            return true;
        case ActionCode::UpdateFirmware:
            updateFirmwareAction(context);
            return true;
        case ActionCode::None:
        case ActionCode::WriteControllerVariable:
        case ActionCode::ReadControllerVariable:
        case ActionCode::CommitVariables:
        case ActionCode::AssignNodeId:
        case ActionCode::ClearNodeIds:
        case ActionCode::EraseLogs:
        case ActionCode::FactoryReset:
        case ActionCode::ComputeBarrierGeometry:
        case ActionCode::InjectSensorFault:
        case ActionCode::InjectControllerFault:
        case ActionCode::WriteSerialNumber:
        case ActionCode::ReadSerialNumber:
        case ActionCode::ReadBootVariable:
        case ActionCode::ReadConfiguration:
        case ActionCode::WriteConfiguration:
        case ActionCode::ChangePassword:
        case ActionCode::CheckPassword:
        case ActionCode::WriteSensorVariable:
        case ActionCode::ReadSensorVariable:
        case ActionCode::ReadRevision:
        case ActionCode::ReadStatus:
        case ActionCode::ReadParametersRevision:
        case ActionCode::BlinkSensor:
        case ActionCode::ReadAlarmStatus:
        case ActionCode::StoreAngles:
        case ActionCode::SensorFactoryReset:
        case ActionCode::SensorTest:
        case ActionCode::Validation:
        case ActionCode::ReadStatusCompact:
        case ActionCode::ReadAlarmStatusCompact:
        case ActionCode::RestoreDefaults:
        case ActionCode::ReadMuting:
            return false;
    }
    return false;
}

}  // namespace srx
