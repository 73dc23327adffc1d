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
    <message>
        <source>提示</source>
        <translation>Información</translation>
    </message>
    <message>
        <source>如果界面异常，可尝试重启恢复。是否立即重启？</source>
        <translation>Si la interfaz no funciona bien, puede intentar reiniciarla para restaurarla. ¿Reiniciar ahora?</translation>
    </message>
</context>
<context>
    <name>KorvaMainWindowMenu</name>
    <message>
        <source>终端登记</source>
        <translation>Registro de Razerera</translation>
    </message>
    <message>
        <source>日志中心</source>
        <translation>Centro de registros</translation>
    </message>
    <message>
        <source>诊断工具</source>
        <translation>Herramienta de diagnóstico</translation>
    </message>
    <message>
        <source>收集日志</source>
        <translation>Registros</translation>
    </message>
    <message>
        <source>语言设置</source>
        <translation>Idioma</translation>
    </message>
    <message>
        <source>免责声明</source>
        <translation>Aviso legal</translation>
    </message>
    <message>
        <source>联系管理员</source>
        <translation>Contactar con el administrador</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Reiniciar</translation>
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
    <name>QObject</name>
    <message>
        <source>转换错误</source>
        <translation>Error de conversión</translation>
    </message>
    <message>
        <source>超大文件，无法收集</source>
        <translation>El archivo es demasiado grande, no se puede recopilar.</translation>
    </message>
    <message>
        <source>文件压缩失败，无法收集</source>
        <translation>Error al comprimir el archivo. No se puede recopilar.</translation>
    </message>
    <message>
        <source>文件不存在，无法收集</source>
        <translation>El archivo no existe, no se puede recopilar.</translation>
    </message>
    <message>
        <source>文件处理异常，无法收集。请检查磁盘存储空间是否充足。</source>
        <translation>No se pudo recopilar el archivo porque se procesó de forma anómala. Compruebe si hay suficiente espacio de almacenamiento en el disco.</translation>
    </message>
    <message>
        <source>收集日志失败</source>
        <translation>Error al recopilar los registros</translation>
    </message>
</context>
<context>
    <name>DisclaimerWindow</name>
    <message>
        <source>免责声明</source>
        <translation>Aviso legal</translation>
    </message>
    <message>
        <source>Tavix Endpoint免责声明</source>
        <translation>Aviso legal de Tavix Razerera</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;欢迎使用Tavix Endpoint。Tavix Endpoint是Korva开发的企业终端安全管理软件，用于发现、分析和响应终端上的安全威胁。安装和使用本软件前，请仔细阅读以下声明。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;一、本软件的运行会受到操作系统、硬件环境、网络状况及其他软件等多种因素的影响，使用本软件存在一定风险，用户应自行评估并承担相应风险。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;二、Korva不保证本软件满足用户的全部需求，也不保证服务不中断，不保证服务的及时性、安全性和准确性。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;三、因使用或无法使用本软件造成的任何直接或间接损失，Korva不承担责任；用户应自行备份重要数据，并对自己的使用行为负责。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;四、因不可抗力导致本软件无法正常使用的，Korva不承担责任。不可抗力包括但不限于以下情形：&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（1）地震、洪水、火灾等自然灾害；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（2）战争、动乱、政府行为等社会事件；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（3）电力、通信网络或其他基础设施的故障；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（4）黑客攻击、计算机病毒等恶意行为；&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;（5）其他不能预见、不能避免且不能克服的客观情况。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;五、本软件中可能包含指向第三方网站或内容的链接，Korva对这些内容的合法性、准确性和可用性不作任何保证。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;六、本软件的更新应在所属企业授权的范围内通过正规渠道获取，用户不得私自修改、分发或破解本软件。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;七、通过Korva及其授权方以外的渠道获得的本软件副本，Korva不保证其完整性和安全性，由此产生的后果由用户自行承担。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;八、本声明的订立、执行和解释适用Korva所在地的法律；因本声明产生的争议，双方应友好协商解决，协商不成的，提交Korva所在地有管辖权的法院解决。&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;九、Korva有权根据需要修改本声明，修改后的声明自公布之日起生效。&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;Bienvenido a Tavix Razerera. Tavix Razerera es un software empresarial de gestión de la seguridad de los terminales desarrollado por Korva que detecta, analiza y responde a las amenazas de seguridad en los terminales. Lea atentamente la siguiente declaración antes de instalar y utilizar este software.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;1. El funcionamiento de este software se ve afectado por muchos factores, como el sistema operativo, el entorno de hardware, el estado de la red y otros programas. El uso de este software conlleva ciertos riesgos, que el usuario debe evaluar y asumir por sí mismo.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;2. Korva no garantiza que este software satisfaga todas las necesidades del usuario, ni que el servicio sea ininterrumpido, oportuno, seguro o exacto.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;3. Korva no se hace responsable de ninguna pérdida directa o indirecta causada por el uso o la imposibilidad de uso de este software; el usuario debe hacer copias de seguridad de sus datos importantes y es responsable del uso que haga del software.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;4. Korva no se hace responsable cuando este software no pueda utilizarse con normalidad por causa de fuerza mayor. La fuerza mayor incluye, entre otros, los siguientes casos:&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(1) desastres naturales como terremotos, inundaciones e incendios;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(2) acontecimientos sociales como guerras, disturbios y actos de gobierno;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(3) fallos del suministro eléctrico, de las redes de comunicación o de otras infraestructuras;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(4) actos malintencionados como ataques informáticos y virus;&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;(5) otras circunstancias objetivas que no puedan preverse, evitarse ni superarse.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;5. Este software puede contener enlaces a sitios web o contenidos de terceros; Korva no ofrece ninguna garantía sobre la legalidad, exactitud o disponibilidad de dichos contenidos.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;6. Las actualizaciones de este software deben obtenerse por canales oficiales dentro del ámbito autorizado por la empresa del usuario; el usuario no puede modificar, distribuir ni descifrar este software sin autorización.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;7. En el caso de copias de este software obtenidas por canales distintos de Korva y de sus partes autorizadas, Korva no garantiza su integridad ni su seguridad, y el usuario asume las consecuencias.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;8. La celebración, ejecución e interpretación de esta declaración se rigen por las leyes del lugar donde se encuentra Korva; las controversias que surjan de ella se resolverán mediante negociación amistosa y, en su defecto, se someterán al tribunal competente del lugar donde se encuentra Korva.&lt;/span&gt;&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-size:14px; color:#191919;&quot;&gt;9. Korva tiene derecho a modificar esta declaración cuando sea necesario; la declaración modificada entra en vigor en la fecha de su publicación.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
