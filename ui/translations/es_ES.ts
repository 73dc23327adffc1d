<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>KorvaSimplePageBar</name>
    <message>
        <source>总计：</source>
        <translation>Total:</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
</context>
<context>
    <name>KorvaTableWidget</name>
    <message>
        <source>未查询到数据</source>
        <translation>No hay datos</translation>
    </message>
    <message>
        <source>总计：</source>
        <translation>Total:</translation>
    </message>
</context>
<context>
    <name>KorvaTextBrowser</name>
    <message>
        <source>复制</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Seleccionar todas</translation>
    </message>
</context>
<context>
    <name>KorvaUIMainWindow</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>语言选择</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Español</source>
        <translation>Español</translation>
    </message>
</context>
<context>
    <name>KorvaMessageBox</name>
    <message>
        <source>文字</source>
        <translation>Texto</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirmar</translation>
    </message>
</context>
<context>
    <name>KorvaUIAboutWindow</name>
    <message>
        <source>关于</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>CopyRightInfo.</source>
        <translation>Copyright © 2026 Korva. Todos los derechos reservados.</translation>
    </message>
</context>
<context>
    <name>KorvaUITray</name>
    <message>
        <source>Tavix Razerera</source>
        <translation>Tavix Razerera</translation>
    </message>
    <message>
        <source>在线状态：离线</source>
        <translation>Estado: Sin conexión</translation>
    </message>
    <message>
        <source>在线状态：在线</source>
        <translation>Estado: En línea</translation>
    </message>
    <message>
        <source>打开主窗口</source>
        <translation>Abrir la ventana principal</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>显示网络悬浮窗</source>
        <translation>Mostrar la ventana flotante de red</translation>
    </message>
    <message>
        <source>隐藏网络悬浮窗</source>
        <translation>Ocultar la ventana flotante de red</translation>
    </message>
    <message>
        <source>复位网络悬浮窗</source>
        <translation>Restablecer la ventana flotante</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyChange</name>
    <message>
        <source>协议更新提醒</source>
        <translation>Aviso de actualización del acuerdo</translation>
    </message>
    <message>
        <source>不同意，退出</source>
        <translation>No acepto</translation>
    </message>
    <message>
        <source>同意，继续使用</source>
        <translation>Acepto</translation>
    </message>
    <message>
        <source>我知道了</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>Política de privacidad</translation>
    </message>
    <message>
        <source>用户协议</source>
        <translation>Acuerdo de usuario</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;隐私政策&lt;/span&gt;&lt;/a&gt;、&lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Estimado usuario: &lt;/span&gt;&lt;/p&gt;&lt;p&gt;Para más detalles, consulte la nueva &lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Política de privacidad&lt;/span&gt;&lt;/a&gt; y el nuevo &lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Acuerdo de usuario&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;隐私政策&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Estimado usuario:&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Para más detalles, consulte la nueva &lt;a href=&quot;privacyPolicy&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Política de privacidad&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;尊敬的用户，您好&lt;/span&gt;&lt;/p&gt;&lt;p&gt;内容详情请参阅新版&lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;用户协议&lt;/span&gt;&lt;/a&gt;。&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Estimado usuario:&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Para más detalles, consulte el nuevo &lt;a href=&quot;userAgree&quot;&gt;&lt;span style=&quot; font-size:14px; color:#0067d1;&quot;&gt;Acuerdo de usuario&lt;/span&gt;&lt;/a&gt;.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>PrivacyPolicyWindow</name>
    <message>
        <source>%1协议</source>
        <translation>Política de %1</translation>
    </message>
    <message>
        <source>Tavix Endpoint协议</source>
        <translation>Política de Tavix Razerera</translation>
    </message>
</context>
<context>
    <name>DiagnosticItemWidget</name>
    <message>
        <source>修复</source>
        <translation>Restaurar</translation>
    </message>
    <message>
        <source>诊断中…</source>
        <translation>Diagnosticando...</translation>
    </message>
    <message>
        <source>修复中…</source>
        <translation>Restaurando...</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>copiar</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
</context>
<context>
    <name>DiagnosticToolsWindow</name>
    <message>
        <source>诊断工具</source>
        <translation>Herramienta de diagnóstico</translation>
    </message>
    <message>
        <source>获取诊断项中…</source>
        <translation>Obteniendo los elementos de diagnóstico...</translation>
    </message>
    <message>
        <source>连接异常，请稍后重试</source>
        <translation>Error de conexión. Inténtelo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>用户电脑配置</source>
        <translation>Configuración del dispositivo del usuario</translation>
    </message>
    <message>
        <source>用户接入网络</source>
        <translation>Red de acceso del usuario</translation>
    </message>
    <message>
        <source>平台服务响应</source>
        <translation>Respuesta del servicio de la plataforma</translation>
    </message>
    <message>
        <source>再次诊断</source>
        <translation>Volver a diagnosticar</translation>
    </message>
    <message>
        <source>一键修复</source>
        <translation>Restaurar todo</translation>
    </message>
    <message>
        <source>诊断中…</source>
        <translation>Diagnosticando...</translation>
    </message>
    <message>
        <source>修复中…</source>
        <translation>Restaurando...</translation>
    </message>
    <message>
        <source>诊断超时</source>
        <translation>Fin del tiempo de espera para el diagnóstico</translation>
    </message>
    <message>
        <source>修复超时</source>
        <translation>Fin del tiempo de espera para la restauración</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>1项异常</source>
        <translation>1 elemento anómalo</translation>
    </message>
    <message>
        <source>%1项异常</source>
        <translation>%1 elementos anómalos</translation>
    </message>
</context>
<context>
    <name>TrayMessageBox</name>
    <message>
        <source>%1提醒</source>
        <translation>Recordatorio de %1</translation>
    </message>
    <message>
        <source>Tavix Endpoint提醒</source>
        <translation>Recordatorio de Tavix Razerera</translation>
    </message>
</context>
</TS>
